"""Times one picture through `import tavrin` against the tavrin program, in
one run, alternating the two so both meet the same machine load.

  /usr/bin/python3 bench/python_render.py [--size 4096x4096] [--rounds 3] [SETTING=VALUE...]

The program is build/release/host/cli/tavrin (or $TAVRIN_PROGRAM) and the
package is the one on sys.path (bench/python_render.sh sets it to the
build's). Prints the median and the fastest wall time of each way and their ratios:
  array: tavrin.render() into memory    against  tavrin render --format ppm -o /dev/null
  PNG:   render(save=FILE.png)           against  tavrin render -o FILE.png
  and render(picture=True).save(FILE.png), which encodes only once the tiles are done
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

import tavrin


def timed(work):
    start = time.perf_counter()
    work()
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size", default="4096x4096")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("settings", nargs="*", help="more settings as flag=value, e.g. preset=seahorse-valley")
    args = parser.parse_args()
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    program = os.environ.get("TAVRIN_PROGRAM", os.path.join(root, "build/release/host/cli/tavrin"))
    flags = ["--size", args.size]
    keywords = {"size": args.size}
    for item in args.settings:
        key, _, value = item.partition("=")
        flags += ["--" + key.replace("_", "-"), value]
        keywords[key.replace("-", "_")] = value
    with tempfile.TemporaryDirectory() as out:
        png_program, png_python = os.path.join(out, "program.png"), os.path.join(out, "python.png")
        ways = {
            "array": (lambda: subprocess.run([program, "render", *flags, "--quiet", "--format", "ppm", "-o", "/dev/null"],
                                             check=True),
                      lambda: tavrin.render(**keywords)),
            "PNG": (lambda: subprocess.run([program, "render", *flags, "--quiet", "-o", png_program], check=True),
                    lambda: tavrin.render(save=png_python, **keywords)),
            "PNG, Picture.save after": (
                lambda: subprocess.run([program, "render", *flags, "--quiet", "-o", png_program], check=True),
                lambda: tavrin.render(picture=True, **keywords).save(png_python)),
        }
        print(f"{args.size} {' '.join(args.settings) or 'default view'}, median of {args.rounds}, "
              f"{os.cpu_count()} cores")
        print("| output | program (s) | Python (s) | Python / program | fastest: program, Python, ratio |\n|---|---|---|---|---|")
        for name, (by_program, by_python) in ways.items():
            times = {"program": [], "python": []}
            for _ in range(args.rounds):
                times["program"].append(timed(by_program))
                times["python"].append(timed(by_python))
            p, q = statistics.median(times["program"]), statistics.median(times["python"])
            fp, fq = min(times["program"]), min(times["python"])
            print(f"| {name} | {p:.3f} | {q:.3f} | {q / p:.3f} | {fp:.3f}, {fq:.3f}, {fq / fp:.3f} |")
        with open(png_program, "rb") as a, open(png_python, "rb") as b:
            if a.read() != b.read():
                sys.exit("error: the two PNG files differ")
        print("The two PNG files are the same bytes.")


if __name__ == "__main__":
    main()
