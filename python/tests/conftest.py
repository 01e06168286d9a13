"""Shared helpers: the tavrin program and the module's shared library of the
build under test (TAVRIN_PROGRAM, TAVRIN_LIBRARY; scripts/test-python.sh
sets both)."""
import os
import subprocess

import numpy
import pytest


# A minibrot's centre to 117 digits (the deep-minibrot preset's): a deep
# view's numbers, every digit counting.
DEEP_X = ("-0.228155493653961819214572014099126006737398351174501398520124489825432810821060791645610969000240356000"
          "827258316373115317")
DEEP_Y = ("1.11514250803993735974576463631501406818877809046798813968106453982598263538899688858857729080387675995"
          "232173437453107541")


def _built(variable):
    path = os.environ.get(variable)
    if not path or not os.path.exists(path):
        pytest.exit(f"{variable} must name the built file (scripts/test-python.sh sets it)", returncode=4)
    return path


@pytest.fixture(scope="session")
def program():
    """Runs `tavrin ARGS...`; returns the finished process (stdout and stderr as bytes)."""
    path = _built("TAVRIN_PROGRAM")

    def run(*args, check=True):
        done = subprocess.run([path, *args], capture_output=True, timeout=120)
        if check and done.returncode != 0:
            raise AssertionError(f"tavrin {' '.join(args)} failed: {done.stderr.decode(errors='replace')}")
        return done

    return run


@pytest.fixture(scope="session")
def library_path():
    """The module's shared library, for calling iTavrin0 directly."""
    return _built("TAVRIN_LIBRARY")


def read_ppm(data):
    """A binary PPM (P6, maxval 255) as a (height, width, 3) uint8 array."""
    fields = []
    at = 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    assert fields[0] == b"P6" and fields[3] == b"255"
    width, height = int(fields[1]), int(fields[2])
    pixels = numpy.frombuffer(data[at + 1:], numpy.uint8)
    assert pixels.size == width * height * 3
    return pixels.reshape(height, width, 3)


@pytest.fixture
def program_pixels(program, tmp_path):
    """The pixels `tavrin render ARGS...` writes, read from its PPM."""
    def render(*args):
        out = tmp_path / "program.ppm"
        program("render", *args, "--format", "ppm", "-o", str(out), "--quiet")
        return read_ppm(out.read_bytes())

    return render
