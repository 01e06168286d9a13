"""families() and presets(): what `tavrin list` prints, as data."""
import numpy
import pytest

import tavrin


def test_list_printed_from_the_data_is_the_programs(program):
    lines = []
    fams = tavrin.families()
    pres = tavrin.presets()
    for name, f in fams.items():
        if name == "formula":
            continue
        lines.append(f"{name:<11} {f['about']}")
        for p in f["presets"]:
            assert pres[p]["family"] == name
            lines.append(f"    --preset {p:<19} {pres[p]['about']}")
    assert list(fams)[-1] == "formula"
    printed = program("list").stdout.decode().splitlines()
    # Then the formula line, and the named palettes under a line of their own.
    formula = len(lines)
    assert printed[:formula] == lines
    assert printed[formula].startswith("formula ")
    assert printed[formula + 1].startswith("palettes ")
    palettes = [line.split()[1] for line in printed[formula + 2:]]
    assert all(line.startswith("    --palette ") for line in printed[formula + 2:])
    assert "viridis" in palettes and "blue-gold" in palettes
    for name in palettes:
        assert tavrin.render(colouring="smooth", palette=name, size=(8, 6)).shape == (6, 8, 3)
    assert sum(len(f["presets"]) for f in fams.values()) == len(pres)


@pytest.mark.parametrize("name", list(tavrin.presets()))
def test_each_preset_renders_its_view(name, program):
    p = tavrin.presets()[name]
    picture = tavrin.render(preset=name, size=(16, 12), picture=True)
    assert picture.settings["family"] == p["family"]
    assert picture.settings["iterations"] == p["iterations"]
    if "bounds" not in picture.settings:
        # A deep preset keeps its view as centre and width, every digit.
        assert picture.settings["center"] == p["center"]
        assert picture.settings["view_width"] == p["view_width"]
        assert all(isinstance(v, str) for v in (*p["center"], p["view_width"]))
        return
    x0, y0, x1, y1 = picture.settings["bounds"]
    assert (x0 + x1) / 2 == pytest.approx(p["center"][0], abs=1e-12 + p["view_width"] * 1e-9)
    assert (y0 + y1) / 2 == pytest.approx(p["center"][1], abs=1e-12 + p["view_width"] * 1e-9)
    assert x1 - x0 == pytest.approx(p["view_width"], rel=1e-12)
    if "c" in p:
        assert picture.settings["c"] == p["c"]


def test_family_defaults_are_the_views_it_renders():
    for name, f in tavrin.families().items():
        if name == "formula":
            continue
        picture = tavrin.render(family=name, size=(20, 10), picture=True)
        x0, y0, x1, y1 = picture.settings["bounds"]
        assert x1 - x0 == pytest.approx(f["view_width"], rel=1e-12)
        assert picture.settings["iterations"] == f["iterations"]
        if f["takes_c"]:
            assert picture.settings["c"] == f["c"]
    assert numpy.array_equal(tavrin.render(family="mandelbrot", size=(8, 8)),
                             tavrin.render(formula="((z*z)+c)", size=(8, 8)))
