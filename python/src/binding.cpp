// The C++ half of `import tavrin`: thin calls into the program's own
// libraries. Keyword handling, files and the Picture class live in
// tavrin/__init__.py.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <Python.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "deep/deep_tiles.h"
#include "image/image_writer.h"
#include "image/interrupt_cleanup.h"
#include "image/memory_stream.h"
#include "image/output_file.h"
#include "render/count_planes.h"
#include "image/output_name.h"
#include "render/parallel_for.h"
#include "render/piece_line.h"
#include "render/picture_stream.h"
#include "render/progress_bar.h"
#include "render/render_job.h"
#include "render/tile_renderer.h"
#include "render/usable_cpus.h"
#include "render/watched_writer.h"
#include "settings/families.h"
#include "settings/params_json.h"
#include "settings/png_settings.h"
#include "settings/render_limits.h"
#include "settings/settings_source.h"
#include "settings/usage_error.h"
#include "settings/value_parsing.h"
#include "tavrin.h"

namespace py = pybind11;
using namespace tavrin::host;

namespace {

// Resolved settings, kept whole so a Picture saves exactly what it rendered.
struct Settings {
    // Python reads this only through the read-only properties and the two text forms registered in
    // the module, so what was resolved is what later renders and encodes use.
    RenderSettings value;
};

// Lives as long as the interpreter: never released.
PyObject* settings_error_type = nullptr;

// Pairs are passed on in the order given and repeated keys are kept, so any rule about them is
// left to resolve_settings. A SettingsError thrown there reaches Python through the translator
// registered in the module.
Settings resolve(const std::string& origin, const std::vector<std::pair<std::string, std::string>>& values) {
    SettingsSource source{origin, {}};
    for (const auto& [key, value] : values) source.values.push_back(SettingText{key, value});
    return Settings{resolve_settings(source)};
}

// Turns a requested count into a usable one: 0 becomes the CPUs this process may use, anything
// else is clamped to 1..kThreads.hi, so -4 becomes 1 instead of raising.
int checked_threads(int threads) {
    if (threads == 0) return usable_cpus();
    return std::clamp(threads, 1, static_cast<int>(kThreads.hi));
}

// Runs `work` on a thread of its own while the calling thread, which holds
// no GIL meanwhile, looks for signals every 50 ms. On Ctrl-C it sets `stop`,
// waits for `work` to end and raises KeyboardInterrupt; else it rethrows
// what `work` threw.
void run_interruptible(const std::function<void()>& work, std::atomic<bool>& stop) {
    // Both outcomes are declared outside the GIL-free block because they are acted on after it.
    // `failure` is written by the runner thread; the join below orders that write before the read,
    // so it needs no lock.
    bool interrupted = false;
    std::exception_ptr failure;
    {
        // `work` runs without the GIL, so it must not touch Python objects; callers hand it raw
        // pointers and C++ values taken beforehand.
        py::gil_scoped_release release;
        std::promise<void> done;
        std::future<void> finished = done.get_future();
        std::thread runner([&] {
            // An exception that left a thread's function would end the whole process, so it is
            // carried over to the calling thread.
            try {
                work();
            } catch (...) {
                failure = std::current_exception();
            }
            // Reached after success and failure alike; if a throw could skip it, the loop below
            // would keep waiting.
            done.set_value();
        });
        // The wait returns as soon as the promise is set, so a short job isn't stretched to 50 ms;
        // the interval only bounds how late a signal is noticed.
        while (finished.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
            py::gil_scoped_acquire acquire;
            // Runs Python's pending signal handlers, which needs the GIL. Nonzero means a handler
            // raised, and that exception stays set for this thread until it is thrown below.
            // Python runs handlers on its main thread only, so a call from another thread finds
            // nothing here.
            if (PyErr_CheckSignals() != 0) {
                interrupted = true;
                // Only asks for the end: `work` has to look at the flag itself. Leaving the loop
                // gives the GIL back again, so other Python threads run while the join waits.
                stop = true;
                break;
            }
        }
        // The runner uses this frame's variables by reference, so it must have ended before they
        // go; destroying a thread not yet joined would also terminate the process.
        runner.join();
    }
    // The GIL is held again here, as error_already_set needs to pick up the pending Python
    // exception. The interrupt comes first: whatever `work` threw while being stopped is dropped
    // in its favour.
    if (interrupted) throw py::error_already_set();
    if (failure) std::rethrow_exception(failure);
}

// How Python's messages name the file and its format.
const OutputNaming kSaveNaming{"save", "format", "format='png' or 'ppm'"};

// The format of a picture saved under `path`, by the program's rule.
std::string save_format(const std::string& path, const std::optional<std::string>& format) {
    // Any format other than Ppm is reported as "png", so a new ImageFormat value would need its
    // own case here.
    return output_format(path, format.value_or(""), kSaveNaming) == ImageFormat::Ppm ? "ppm" : "png";
}

// Renders every tile on `threads` threads into a (height, width, 3) array;
// Ctrl-C stops the tiles not yet started and raises KeyboardInterrupt.
// With `save`, the program's file is written meanwhile, as the program
// writes it: its place is opened before any tile renders.
py::tuple render_picture(const Settings& settings, int threads, const std::optional<std::string>& save,
                         const std::optional<std::string>& format, bool force) {
    const RenderSettings& s = settings.value;
    // Settled once, so the file options, the tile renderer and the worker loop all get the same
    // count.
    threads = checked_threads(threads);
    // The place first: nothing is rendered for a file that cannot be written.
    std::optional<PictureFiles> files;
    if (save) {
        RunOptions o;
        o.output = *save;
        o.format = output_format(*save, format.value_or(""), kSaveNaming);
        o.force = force;
        o.force_hint = "pass force=True";
        o.threads = threads;
        o.quiet = true;
        files.emplace(s, o);
    }
    const auto w = static_cast<py::ssize_t>(s.width), h = static_cast<py::ssize_t>(s.height);
    // Allocated while the GIL is held; the threads see only the raw pointer taken next. The layout
    // is row by row without gaps, so a picture 640 pixels wide has rows of 1920 bytes.
    py::array_t<uint8_t> rgb({h, w, py::ssize_t{3}});
    unsigned char* data = rgb.mutable_data();
    TileRenderer tiles(s, threads);
    std::atomic<bool> stop{false};
    if (!files) {
        run_interruptible(
            [&] {
                // The ring has as many rows as the picture, each w * 3 bytes, so tiles land
                // directly in the array's memory.
                const RowRing rows{data, h, static_cast<size_t>(w) * 3, 0};
                const int64_t columns = tiles.columns();
                // One index runs over the whole grid, band by band: with 4 columns, i = 9 is band
                // 2, column 1.
                parallel_for(columns * tiles.bands(), threads, [&](int64_t i, int worker) {
                    // Tested once before each tile, so after Ctrl-C the wait lasts only for tiles
                    // already under way. Relaxed order is enough because the flag publishes no
                    // other data.
                    if (!stop.load(std::memory_order_relaxed)) tiles.render_tile(i / columns, i % columns, worker, rows);
                });
            },
            stop);
    } else {
        run_interruptible(
            [&] {
                // In this branch the pixels reach the array only through `data`, handed to the
                // watched writer along with the file. The stop flag is passed as a callback, since
                // stream_picture drives the tiles here.
                files->complete([&](ImageWriter& file) {
                    WatchedWriter both(file, [&] { return stop.load(std::memory_order_relaxed); }, data);
                    // Widened before multiplying: 65536 x 65536 pixels would overflow a 32-bit
                    // product.
                    ProgressBar quiet(int64_t{s.width} * s.height, false);
                    stream_picture(tiles, both, threads, quiet);
                });
            },
            stop);
    }
    // The mean is per sample, not per pixel: 100 x 50 pixels with 4 samples each divide the sum by
    // 20000. The sum is read only after the run has returned, when no tile is adding to it.
    const double samples = static_cast<double>(w) * static_cast<double>(h) * static_cast<double>(tiles.samples_per_pixel());
    return py::make_tuple(std::move(rgb), tiles.iteration_sum() / samples);
}

// The file the program writes for these pixels: PNG with the settings'
// text chunks, or PPM. Pieces are encoded on every thread, as the program
// does, and joined in order; the bytes depend on the pixels alone.
// Each pixel's count (uint32) or smooth escape value (float32) as a
// (height, width) array, row 0 at the top, from iTavrin0_counts over the
// picture's tiles. One sample per pixel.
py::array render_values(const Settings& settings, int threads, bool escape_values) {
    const RenderSettings& s = settings.value;
    const char* what = escape_values ? "output='escape-values'" : "output='counts'";
    if (s.supersample != 1)
        throw UsageError(std::string(what) + " gives each pixel's own value, which needs supersample=1 (it is " +
                         std::to_string(s.supersample) + ")");
    if (int64_t{s.width} * s.height > kMaxCountPixels)
        throw UsageError(std::string(what) + ": a " + std::to_string(s.width) + "x" + std::to_string(s.height) +
                         " picture has too many pixels for the values, which are kept whole: at most " +
                         std::to_string(kMaxCountPixels));
    threads = checked_threads(threads);
    // Filled without the GIL and copied into a numpy array after it is back, since creating the
    // array needs it.
    CountPlanes planes;
    {
        py::gil_scoped_release release;
        // The two flags are opposites, so one kind of plane is asked for, and the branch below
        // reads that one alone.
        planes = render_count_planes(s, threads, !escape_values, escape_values);
    }
    const auto w = static_cast<py::ssize_t>(s.width), h = static_cast<py::ssize_t>(s.height);
    if (escape_values) {
        py::array_t<float> out({h, w});
        // The byte count comes from the plane while the array is sized from the settings, so the
        // plane must hold exactly h * w values.
        std::memcpy(out.mutable_data(), planes.escape_values.data(), planes.escape_values.size() * sizeof(float));
        return out;
    }
    py::array_t<uint32_t> out({h, w});
    std::memcpy(out.mutable_data(), planes.counts.data(), planes.counts.size() * sizeof(uint32_t));
    return out;
}

// Encodes finished pixels into memory, with encoder threads feeding one ordered writer. The
// c_style flag makes pybind11 hand over a contiguous row-by-row array, copying a sliced or
// transposed one first; the row stride used below depends on that.
py::bytes encode_picture(const py::array_t<uint8_t, py::array::c_style>& rgb, const Settings& settings, bool png,
                         int threads) {
    const RenderSettings& s = settings.value;
    // The number of dimensions is tested first because shape(2) on a flatter array would itself
    // throw, with a less helpful message.
    if (rgb.ndim() != 3 || rgb.shape(0) != s.height || rgb.shape(1) != s.width || rgb.shape(2) != 3)
        throw py::value_error("the pixels must be an array of shape (" + std::to_string(s.height) + ", " +
                              std::to_string(s.width) + ", 3), the size they were rendered at");
    threads = checked_threads(threads);
    // Outlives the writer, which is destroyed at the end of the block, before the bytes are taken.
    MemoryStream file;
    const unsigned char* data = rgb.data();
    {
        py::gil_scoped_release release;
        const auto writer = start_picture(s, png ? ImageFormat::Png : ImageFormat::Ppm, file.stream());
        // The writers only read the rows, all of them complete.
        const RowRing rows{const_cast<unsigned char*>(data), s.height, static_cast<size_t>(s.width) * 3, 0};
        PieceLine line(*writer, rows);
        // No renderer is running to announce rows bit by bit, so all of them are declared complete
        // before the first encoder starts.
        line.rows_complete(s.height);
        std::vector<std::thread> encoders;
        for (int t = 0; t < threads; ++t) encoders.emplace_back([&] { line.encode_until_done(); });
        // The calling thread writes while the encoders work. They hold `line` by reference, so
        // they are joined before it goes, and an error is rethrown only after the joins: unwinding
        // past a joinable thread would terminate the process. finish() is thus reached only
        // without an error.
        line.write_all();
        for (auto& t : encoders) t.join();
        line.rethrow_error();
        writer->finish();
    }
    return py::bytes(file.take());
}

// Writes `data` under `path` as the program writes its files: complete or
// not at all.
void write_file(const std::string& path, const py::bytes& data, bool force) {
    // A failure in the constructor or in write() leaves by exception, so commit() runs only after
    // the whole content has been written.
    OutputFile out(path, force, "pass force=True");
    // Copied out of the Python object while the GIL is held, because the writing goes on without
    // it.
    const std::string bytes = data;
    py::gil_scoped_release release;
    out.write(bytes);
    out.commit();
}

// --threads's check, with Python's name for the place.
int threads_count(const std::string& text) {
    return parse_threads(Given{"threads", text, "render()", "threads"});
}

// Returns the chunk as text without parsing it; the names given here let errors speak of
// settings_of() and its `path` argument.
std::string png_settings(const std::string& path) {
    return read_png_settings(Given{"from", path, "settings_of()", "path"});
}

// Each entry has the same keys: `c` is filled in even where takes_c is false, so callers must look
// at that flag before using it.
py::list family_table() {
    py::list out;
    for (const Family& f : families()) {
        py::dict d;
        d["name"] = std::string(f.name);
        d["about"] = std::string(f.about);
        d["fractal_type"] = f.fractal_type;
        d["takes_c"] = f.takes_c;
        d["takes_power"] = f.takes_power;
        d["c"] = py::make_tuple(f.c_re, f.c_im);
        d["center"] = py::make_tuple(f.center_x, f.center_y);
        d["view_width"] = f.view_width;
        d["iterations"] = f.iterations;
        out.append(d);
    }
    return out;
}

py::list preset_table() {
    py::list out;
    for (const Preset& p : presets()) {
        // A preset's family must be one that find_family knows, as the pointer is followed at
        // once.
        const Family& f = *find_family(p.family);
        py::dict d;
        d["name"] = std::string(p.name);
        d["family"] = std::string(p.family);
        d["about"] = std::string(p.about);
        // A deep preset's view as its decimal texts, as settings_of gives it.
        if (!p.deep_center_x.empty()) {
            // The x text alone decides that a preset is deep, so the other two must be filled with
            // it. They stay strings because a double keeps only about 17 digits; callers must
            // expect either strings or floats under these keys.
            d["center"] = py::make_tuple(std::string(p.deep_center_x), std::string(p.deep_center_y));
            d["view_width"] = std::string(p.deep_width);
        } else {
            d["center"] = py::make_tuple(p.center_x, p.center_y);
            d["view_width"] = p.view_width;
        }
        d["iterations"] = p.iterations;
        // Unlike in the family table, `c` and `power` are absent when the family doesn't take
        // them, so callers must test for the keys.
        if (f.takes_c) d["c"] = py::make_tuple(p.c_re, p.c_im);
        if (f.takes_power) d["power"] = p.power;
        out.append(d);
    }
    return out;
}

// One plane of a request block: uint8, (height, width), one byte from
// column to column, the same row stride as its siblings.
unsigned char* plane_pointer(const char* name, const py::object& plane, int height, int width,
                             std::optional<py::ssize_t>& stride) {
    // Tests the type instead of converting: a conversion could make a copy, and the renderer would
    // then fill the copy while the caller's array stayed unchanged.
    if (!py::isinstance<py::array_t<uint8_t>>(plane))
        throw py::type_error(std::string(name) + ": a numpy array of dtype uint8 is needed");
    auto a = py::reinterpret_borrow<py::array>(plane);
    if (a.ndim() != 2 || a.shape(0) != height || a.shape(1) != width)
        throw py::value_error(std::string(name) + ": the plane must have the shape (height, width) = (" +
                              std::to_string(height) + ", " + std::to_string(width) + ")");
    if (!a.writeable()) throw py::value_error(std::string(name) + ": the plane is read-only");
    // With a single column there is no step from pixel to pixel, and numpy may report any stride
    // for it, so the test is skipped.
    if (width > 1 && a.strides(1) != 1)
        throw py::value_error(std::string(name) + ": the plane's pixels must be one byte apart within a row");
    // The stride of a one-row plane is equally meaningless, so it takes its sibling's or, for the
    // first plane, the width: three planes of 640 x 1 all get 640. A vertically flipped view is
    // allowed: its stride is -640, and its data pointer is at the row shown first.
    const py::ssize_t rows = height > 1 ? a.strides(0) : (stride ? *stride : width);
    if (rows < -32768 || rows > 32767)
        throw py::value_error(std::string(name) + ": the row stride " + std::to_string(rows) +
                              " does not fit the block's 16-bit stride");
    if (stride && *stride != rows)
        throw py::value_error(std::string(name) + ": the three planes must share one row stride");
    // The first plane sets the shared stride and the later ones are compared with it, so one
    // optional must be passed through all three calls.
    stride = rows;
    // Borrowed memory: the caller must keep the array alive for as long as the pointer is used.
    return static_cast<unsigned char*>(a.mutable_data());
}

// Fills a request block field by field and makes one call on it. A Python integer outside 16 bits
// is refused by pybind11 with a TypeError before this body runs, so nothing is cut short silently.
double render_block(double x_min, double y_min, double x_max, double y_max, double c_re, double c_im,
                    int16_t fractal_type, int16_t formula_mode, int16_t power, int16_t max_iter, int16_t shift_even,
                    int16_t shift_odd, int16_t color_period, int16_t width, int16_t height,
                    const py::bytes& formula_text, const py::object& red, const py::object& green,
                    const py::object& blue) {
    // Zeroed first, so formula bytes after a shorter text are NUL, which tavrin_decode gives no
    // meaning.
    render_params block{};
    block.x_min = x_min;
    block.y_min = y_min;
    block.x_max = x_max;
    block.y_max = y_max;
    block.c_re = c_re;
    block.c_im = c_im;
    block.fractal_type = fractal_type;
    block.formula_mode = formula_mode;
    block.power = power;
    block.max_iter = max_iter;
    block.shift_even = shift_even;
    block.shift_odd = shift_odd;
    block.color_period = color_period;
    block.width = width;
    block.height = height;
    const std::string text = formula_text;
    // A text may fill the field exactly, and then no NUL follows it.
    if (text.size() > sizeof block.formula_text)
        throw py::value_error("formula_text: " + std::to_string(text.size()) + " bytes do not fit the block's " +
                              std::to_string(sizeof block.formula_text));
    std::memcpy(block.formula_text, text.data(), text.size());
    // Negative sizes count as 0 for the plane checks only; the block keeps them as given. A width
    // of -5 therefore needs planes with 0 columns, and the call itself gets -5.
    const int h = std::max<int>(height, 0), w = std::max<int>(width, 0);
    std::optional<py::ssize_t> stride;
    block.red = plane_pointer("red", red, h, w, stride);
    block.green = plane_pointer("green", green, h, w, stride);
    block.blue = plane_pointer("blue", blue, h, w, stride);
    // The stride is set by now, as plane_pointer either sets it or throws, and its range check
    // makes the cast exact.
    block.stride = static_cast<int16_t>(*stride);
    block.mean_iter = 0.0;
    {
        py::gil_scoped_release release;
        // The three plane arguments keep their arrays alive during the call, though the GIL is
        // released.
        iTavrin0(&block);
    }
    return block.mean_iter;
}

}  // namespace

PYBIND11_MODULE(_tavrin, m) {
    m.doc() = "The renderer's own libraries, called by the tavrin package.";
    // Done while the module is being imported, so it precedes any render Python can ask for.
    install_deep_engine();

    // Derived from ValueError, so callers who catch that catch this too. The module attribute
    // takes a reference of its own; the one kept in the global serves the translator.
    settings_error_type = PyErr_NewException("tavrin.SettingsError", PyExc_ValueError, nullptr);
    m.attr("SettingsError") = py::handle(settings_error_type);
    // An exception that matches none of these handlers leaves the translator, and pybind11 offers
    // it to the next one.
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const SettingsError& e) {
            // An instance is built, not just a type and a text, so that the details can be
            // attached as attributes before it is raised.
            py::object error = py::handle(settings_error_type)(e.what());
            error.attr("origin") = e.origin;
            error.attr("key") = e.key;
            error.attr("value") = e.value;
            error.attr("allowed") = e.allowed;
            // Tests whether a column is present, not its value, so column 0 stays 0 and only a
            // missing one becomes None.
            error.attr("column") = e.column ? py::object(py::int_(*e.column)) : py::object(py::none());
            PyErr_SetObject(settings_error_type, error.ptr());
        } catch (const UsageError& e) {
            PyErr_SetString(PyExc_ValueError, e.what());
        } catch (const OutputNameError& e) {
            PyErr_SetString(PyExc_ValueError, e.what());
        } catch (const OutputError& e) {
            // OSError(errno, text) is the subclass of its errno: PermissionError...
            py::object error = e.error > 0 ? py::handle(PyExc_OSError)(e.error, e.what())
                                           : py::handle(PyExc_OSError)(e.what());
            // Raised under the object's own type, since calling OSError with errno 2, for example,
            // yields a FileNotFoundError.
            PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
        }
    });

    // No constructor is registered, so Python obtains a Settings only from resolve().
    py::class_<Settings>(m, "Settings", "Resolved settings: every value that decides a picture's bytes.")
        .def_property_readonly("width", [](const Settings& s) { return s.value.width; }, "Picture width in pixels.")
        .def_property_readonly("height", [](const Settings& s) { return s.value.height; }, "Picture height in pixels.")
        .def_property_readonly("deep", [](const Settings& s) { return s.value.deep; },
                               "Whether the deep engine renders them (its view kept as decimal texts).")
        .def("json", [](const Settings& s) { return settings_to_json(s.value); },
             "The settings as the PNG's settings chunk holds them (JSON).")
        .def("arguments", [](const Settings& s) { return render_arguments(s.value); },
             "The `tavrin render` arguments that render these settings again to the same bytes.");

    m.def("resolve", &resolve, py::arg("origin"), py::arg("values"),
          "Resolves (key, text) pairs of the settings language, as the command line does; raises SettingsError.");
    // Python handles its own signals: Ctrl-C unwinds and removes the files.
    leave_signals_to_the_host();

    m.def("render", &render_picture, py::arg("settings"), py::arg("threads") = 0, py::arg("save") = py::none(),
          py::arg("format") = py::none(), py::arg("force") = false,
          "Renders the settings into a (height, width, 3) uint8 array on `threads` threads (0: every CPU this process may use); "
          "returns (array, mean iteration count). With `save`, writes the program's file there meanwhile "
          "(`format` 'png' or 'ppm', or by the name), its place checked before any tile renders. "
          "Ctrl-C raises KeyboardInterrupt.");
    m.def("render_values", &render_values, py::arg("settings"), py::arg("threads") = 0,
          py::arg("escape_values") = false,
          "Each pixel's count (uint32) or, with escape_values, its smooth escape value (float32), as a "
          "(height, width) array.");
    m.def("save_format", &save_format, py::arg("path"), py::arg("format") = py::none(),
          "'png' or 'ppm' for a file of that name, by the program's rule; raises ValueError.");
    m.def("write_file", &write_file, py::arg("path"), py::arg("data"), py::arg("force") = false,
          "Writes the bytes under the name as the program writes its files: a temporary file renamed when "
          "complete, synced, a link written through, a replaced file's mode kept; raises OSError.");
    m.def("threads", &threads_count, py::arg("text"),
          "The thread count of the text, checked as --threads is; raises SettingsError.");
    m.def("encode", &encode_picture, py::arg("rgb"), py::arg("settings"), py::arg("png") = true,
          py::arg("threads") = 0, "The bytes of the PNG (with its settings chunk) or PPM file of these pixels.");
    m.def("png_settings", &png_settings, py::arg("path"), "The settings chunk (JSON) of a PNG written by tavrin.");
    m.def("families", &family_table, "The built-in families, in the order `tavrin list` prints them.");
    m.def("presets", &preset_table, "The named presets, in the order `tavrin list` prints them.");
    // pybind11 pairs these names with render_block's parameters by position. Many neighbours share
    // a type, so two swapped names would still compile and fill the wrong fields.
    m.def("render_block", &render_block, py::arg("x_min"), py::arg("y_min"), py::arg("x_max"), py::arg("y_max"),
          py::arg("c_re"), py::arg("c_im"), py::arg("fractal_type"), py::arg("formula_mode"), py::arg("power"),
          py::arg("max_iter"), py::arg("shift_even"), py::arg("shift_odd"), py::arg("color_period"),
          py::arg("width"), py::arg("height"), py::arg("formula_text"), py::arg("red"), py::arg("green"),
          py::arg("blue"), "One iTavrin0 call on a request block with these fields into the three planes; "
          "returns mean_iter.");
}
