"""render(output="counts" | "escape-values"): the numbers behind the picture,
the same as `tavrin render --counts` / `--escape-values` write."""
import decimal

import numpy
import pytest

import tavrin
from conftest import DEEP_X, DEEP_Y

KEYWORDS = dict(family="julia", c=(-0.8, 0.156), size=(45, 31), iterations=300, tile=16)
FLAGS = ["--family", "julia", "--c", "-0.8,0.156", "--size", "45x31", "--iterations", "300", "--tile", "16"]


def test_values_equal_the_programs_files(program, tmp_path):
    program("render", *FLAGS, "-q", "-o", str(tmp_path / "p.png"),
            "--counts", str(tmp_path / "n.npy"), "--escape-values", str(tmp_path / "e.npy"))
    counts = tavrin.render(output="counts", **KEYWORDS)
    escape = tavrin.render(output="escape-values", **KEYWORDS)
    assert counts.dtype == numpy.uint32 and counts.shape == (31, 45)
    assert escape.dtype == numpy.float32 and escape.shape == (31, 45)
    assert numpy.array_equal(counts, numpy.load(tmp_path / "n.npy"))
    assert numpy.array_equal(escape.view(numpy.uint32), numpy.load(tmp_path / "e.npy").view(numpy.uint32))
    # At the bound the value is the count; elsewhere near it.
    inside = counts >= 300
    assert inside.any() and (~inside).any()
    assert numpy.array_equal(escape[inside], counts[inside].astype(numpy.float32))
    assert (numpy.abs(escape[~inside] - counts[~inside]) <= 33).all()


def test_a_deep_views_counts_and_escape_values_are_the_programs(program, tmp_path):
    view = dict(center=(decimal.Decimal(DEEP_X), DEEP_Y), zoom="1e90", iterations=3000, size=(24, 16))
    program("render", "--center", f"{DEEP_X},{DEEP_Y}", "--zoom", "1e90", "--iterations", "3000", "--size", "24x16",
            "-q", "-o", str(tmp_path / "p.png"), "--counts", str(tmp_path / "n.npy"),
            "--escape-values", str(tmp_path / "e.npy"))
    counts = tavrin.render(output="counts", **view)
    assert numpy.array_equal(counts, numpy.load(tmp_path / "n.npy"))
    assert len(numpy.unique(counts)) > 3
    escape = tavrin.render(output="escape-values", **view)
    assert numpy.array_equal(escape.view(numpy.uint32), numpy.load(tmp_path / "e.npy").view(numpy.uint32))
    inside = counts >= 3000
    assert numpy.array_equal(escape[inside], counts[inside].astype(numpy.float32))
    assert (numpy.abs(escape[~inside] - counts[~inside]) <= 33).all()


def test_same_values_on_every_thread_count():
    one = tavrin.render(output="escape-values", threads=1, **KEYWORDS)
    many = tavrin.render(output="escape-values", threads=4, **KEYWORDS)
    assert numpy.array_equal(one.view(numpy.uint32), many.view(numpy.uint32))


@pytest.mark.parametrize("keywords, error, says", [
    (dict(output="counts", supersample=2), ValueError, "needs supersample=1"),
    (dict(output="counts", picture=True), TypeError, "picture, save"),
    (dict(output="colours"), ValueError, "allowed: 'rgb'"),
])
def test_refusals(keywords, error, says):
    with pytest.raises(error, match=says.replace("(", r"\(")):
        tavrin.render(size=(20, 10), **keywords)


def test_a_picture_keeps_its_numbers():
    pic = tavrin.render(picture=True, **KEYWORDS)
    counts = pic.counts
    assert counts is pic.counts  # worked out once, then kept
    assert numpy.array_equal(counts, tavrin.render(output="counts", **KEYWORDS))
    assert pic.escape_values.dtype == numpy.float32 and pic.escape_values.shape == (31, 45)


def test_palettes_as_keywords_are_the_programs_pictures(program, tmp_path):
    gradient = {"stops": [[0, "#102030"], [0.5, "#f0c020"]], "span": 12, "repeat": "mirror"}
    path = tmp_path / "g.json"
    path.write_text(__import__("json").dumps(gradient))
    for keyword, flag in [("viridis", "viridis"), (gradient, str(path)), (path, str(path))]:
        program("render", *FLAGS, "-q", "-o", str(tmp_path / "p.png"), "--palette", flag)
        pic = tavrin.render(picture=True, palette=keyword, **KEYWORDS)
        assert pic.settings["colouring"] == "smooth"
        again = tavrin.settings_of(tmp_path / "p.png")
        assert numpy.array_equal(tavrin.render(**again), pic.array)
        assert numpy.array_equal(pic.array, tavrin.render(palette=keyword, **KEYWORDS))
    # The wheel stays the default, byte for byte.
    assert "colouring" not in tavrin.render(picture=True, **KEYWORDS).settings
