"""render(): the program's pixels for the same settings, on any thread count."""
import decimal
import re

import numpy
import pytest

import tavrin
from conftest import DEEP_X, DEEP_Y

# Bounds 3e-96 wide around a minibrot.
with decimal.localcontext(prec=140):
    DEEP_BOUNDS = tuple(str(decimal.Decimal(v) + decimal.Decimal(d))
                        for v, d in ((DEEP_X, "-1.5e-96"), (DEEP_Y, "-1e-96"), (DEEP_X, "1.5e-96"), (DEEP_Y, "1e-96")))

# (keywords, the same settings as `tavrin render` flags)
CASES = {
    "default view": (dict(size=(96, 72)), ["--size", "96x72"]),
    "julia": (dict(family="julia", c=(-0.8, 0.156), size=(80, 60)),
              ["--family", "julia", "--c", "-0.8,0.156", "--size", "80x60"]),
    "julia c as complex": (dict(family="julia", c=complex(-0.123, 0.745), size=(50, 40)),
                           ["--family", "julia", "--c", "-0.123,0.745", "--size", "50x40"]),
    "power 5": (dict(power=5, size=(64, 64), iterations=100), ["--power", "5", "--size", "64x64", "--iterations", "100"]),
    "dragon": (dict(family="dragon", size=(70, 50)), ["--family", "dragon", "--size", "70x50"]),
    "salamander": (dict(family="salamander", size=(70, 50)), ["--family", "salamander", "--size", "70x50"]),
    "meteors": (dict(family="meteors", size=(70, 50)), ["--family", "meteors", "--size", "70x50"]),
    "pearls": (dict(family="pearls", size=(70, 50)), ["--family", "pearls", "--size", "70x50"]),
    "preset": (dict(preset="seahorse-valley", size=(90, 60)), ["--preset", "seahorse-valley", "--size", "90x60"]),
    "center and zoom": (dict(center=(-0.7453, 0.1127), zoom=350, iterations=1024, size=(77, 51)),
                        ["--center", "-0.7453,0.1127", "--zoom", "350", "--iterations", "1024", "--size", "77x51"]),
    "view width": (dict(center=(0.25, 0), view_width=0.5, size=(40, 30)),
                   ["--center", "0.25,0", "--view-width", "0.5", "--size", "40x30"]),
    "bounds, pixels not square": (dict(bounds=(-2, -1, 1, 1.5), size=(60, 90)),
                                  ["--bounds", "-2,-1,1,1.5", "--size", "60x90"]),
    "numbers as text": (dict(bounds="-2,-1,1,1.5", size="60x90", iterations="300"),
                        ["--bounds", "-2,-1,1,1.5", "--size", "60x90", "--iterations", "300"]),
    "colours": (dict(period=37, shift_even=3, shift_odd=8, size=(64, 48)),
                ["--period", "37", "--shift-even", "3", "--shift-odd", "8", "--size", "64x48"]),
    "odd tiles, supersample": (dict(tile=17, supersample=3, size=(45, 38)),
                               ["--tile", "17", "--supersample", "3", "--size", "45x38"]),
    "numpy numbers": (dict(c=numpy.array([0.3, 0.5]), family="julia", iterations=numpy.int64(200), size=(40, 40)),
                      ["--c", "0.3,0.5", "--family", "julia", "--iterations", "200", "--size", "40x40"]),
    "formula mandel": (dict(formula="((z*z)+c)", mode="mandel", size=(64, 48)),
                       ["--formula", "((z*z)+c)", "--mode", "mandel", "--size", "64x48"]),
    "formula julia with a superscript": (dict(formula="(z³+c)", mode="julia", c=(0.3, 0.5), size=(64, 48)),
                                         ["--formula", "(z³+c)", "--mode", "julia", "--c", "0.3,0.5", "--size", "64x48"]),
    "formula with n": (dict(formula="((z^n)+c)", power=4, size=(50, 50), iterations=64),
                       ["--formula", "((z^n)+c)", "--power", "4", "--size", "50x50", "--iterations", "64"]),
    # Past double precision: every digit of the view reaches the deep engine.
    "deep view as texts": (dict(center=(DEEP_X, DEEP_Y), zoom="1e100", iterations=3000, size=(32, 24)),
                           ["--center", f"{DEEP_X},{DEEP_Y}", "--zoom", "1e100", "--iterations", "3000",
                            "--size", "32x24"]),
    "deep view as Decimals": (dict(center=(decimal.Decimal(DEEP_X), decimal.Decimal(DEEP_Y)),
                                   zoom=decimal.Decimal("1E+100"), iterations=3000, size=(32, 24)),
                              ["--center", f"{DEEP_X},{DEEP_Y}", "--zoom", "1e100", "--iterations", "3000",
                               "--size", "32x24"]),
    "deep bounds as Decimals": (dict(bounds=tuple(decimal.Decimal(b) for b in DEEP_BOUNDS), iterations=3000,
                                     size=(30, 20)),
                                ["--bounds", ",".join(DEEP_BOUNDS), "--iterations", "3000", "--size", "30x20"]),
}


@pytest.mark.parametrize("keywords,args", CASES.values(), ids=CASES.keys())
def test_pixels_equal_the_program(keywords, args, program_pixels):
    rgb = tavrin.render(**keywords)
    assert rgb.dtype == numpy.uint8 and rgb.flags.c_contiguous
    expected = program_pixels(*args)
    assert rgb.shape == expected.shape
    assert numpy.array_equal(rgb, expected)


@pytest.mark.parametrize("keywords,args", [CASES["default view"], CASES["odd tiles, supersample"]])
def test_mean_iterations_match_the_programs_summary(keywords, args, program):
    picture = tavrin.render(picture=True, **keywords)
    summary = program("render", *args, "-o", "-").stderr.decode()
    mean = float(re.search(r"mean iterations ([0-9.]+)", summary).group(1))
    assert f"{picture.mean_iterations:.2f}" == f"{mean:.2f}"


@pytest.mark.parametrize("keywords", [
    dict(size=(300, 201), tile=16),
    dict(formula="((z*z)+c)", size=(130, 97), tile=9, supersample=2),
    dict(family="julia", size=(257, 3), tile=1),
])
def test_threads_change_nothing(keywords):
    one = tavrin.render(threads=1, **keywords)
    for threads in (2, 3, 8, 64):
        assert numpy.array_equal(tavrin.render(threads=threads, **keywords), one), threads


def test_from_keyword_and_params_read_files(tmp_path, program_pixels):
    tavrin.render(family="dragon", size=(30, 20), picture=True).save(tmp_path / "d.png")
    wanted = program_pixels("--from", str(tmp_path / "d.png"), "--size", "40x30")
    assert numpy.array_equal(tavrin.render(from_=tmp_path / "d.png", size=(40, 30)), wanted)
    assert numpy.array_equal(tavrin.render(**{"from": str(tmp_path / "d.png"), "size": (40, 30)}), wanted)


@pytest.mark.parametrize("keywords", [CASES["deep view as Decimals"], CASES["deep bounds as Decimals"]],
                         ids=["center", "bounds"])
def test_a_deep_views_settings_keep_every_digit(keywords, tmp_path, program):
    keywords = keywords[0]
    picture = tavrin.render(picture=True, **keywords)
    path = tmp_path / "deep.png"
    picture.save(path)
    settings = tavrin.settings_of(path)
    assert settings == picture.settings
    for key in ("center", "bounds"):
        if key in keywords:
            assert settings[key] == tuple(str(d) for d in keywords[key])
    if "center" in keywords:
        assert settings["view_width"] == "3.5e-100"
    # What is not the view stays numbers.
    assert settings["c"] == (0.0, 0.0) and settings["iterations"] == keywords["iterations"]
    assert numpy.array_equal(tavrin.render(**settings), picture.array)
    again = tmp_path / "again.png"
    program("render", "--from", str(path), "-o", str(again), "--quiet")
    assert again.read_bytes() == path.read_bytes()


def test_a_shallow_views_settings_are_floats():
    settings = tavrin.render(picture=True, center=("-0.75", decimal.Decimal("0.1")), zoom=4, size=(8, 8)).settings
    assert all(type(b) is float for b in settings["bounds"])
