// tavrin: renders escape-time fractals through the module, block by block.
#include "cli/commands.h"
#include "cluster/cluster.h"

int main(int argc, char** argv) {
    // Under mpirun every rank runs main(); MPI lives until main returns.
    tavrin::host::cluster::Session session(argc, argv);
    CLI::App app{"Escape-time fractals (Mandelbrot and Julia sets of any power, dragon, salamander, meteors, pearls "
                 "and formulas) rendered to PNG or PPM files, animated, or explored in a browser.\n"
                 "'tavrin COMMAND --help' gives each command's flags and limits.",
                 "tavrin"};
    tavrin::host::add_render_command(app);
    tavrin::host::add_animate_command(app);
    tavrin::host::add_list_command(app);
    tavrin::host::add_bench_command(app);
    tavrin::host::add_info_command(app);
    tavrin::host::add_serve_command(app);
    return tavrin::host::run_commands(app, argc, argv);
}
