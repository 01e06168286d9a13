"""render_block(): one iTavrin0 call, the same as calling the module directly."""
import ctypes

import numpy
import pytest

import tavrin


class RenderParams(ctypes.Structure):
    """The request block as the module's header lays it out."""
    _fields_ = [(name, ctypes.c_double) for name in ("x_min", "y_min", "x_max", "y_max", "c_re", "c_im", "mean_iter")] + \
        [(name, ctypes.c_void_p) for name in ("red", "green", "blue")] + \
        [(name, ctypes.c_int16) for name in ("fractal_type", "formula_mode", "power", "max_iter", "shift_even",
                                              "shift_odd", "color_period", "width", "height", "stride")] + \
        [("formula_text", ctypes.c_char * 80)]


@pytest.fixture(scope="module")
def direct(library_path):
    """Calls iTavrin0 through ctypes on fresh planes: (mean_iter, red, green, blue)."""
    module = ctypes.CDLL(library_path)
    module.iTavrin0.argtypes = [ctypes.POINTER(RenderParams)]

    def call(fields, fill=0):
        w, h = max(fields["width"], 0), max(fields["height"], 0)
        planes = [numpy.full((h, w), fill, numpy.uint8) for _ in range(3)]
        block = RenderParams()
        for name, value in fields.items():
            setattr(block, name, value)
        block.red, block.green, block.blue = (p.ctypes.data for p in planes)
        block.stride = w
        module.iTavrin0(ctypes.byref(block))
        return (block.mean_iter, *planes)

    return call


BASE = dict(x_min=-2.0, y_min=-1.5, x_max=1.0, y_max=1.5, c_re=0.0, c_im=0.0, fractal_type=0, formula_mode=0,
            power=2, max_iter=256, shift_even=0, shift_odd=0, color_period=256, width=37, height=23,
            formula_text=b"")

REQUESTS = {
    "mandelbrot": {},
    "mandelbrot cubed": dict(power=3),
    "mandelbrot power 7": dict(power=7, max_iter=90),
    "julia": dict(fractal_type=1, c_re=-0.8, c_im=0.156, x_min=-1.8, y_min=-1.2, x_max=1.8, y_max=1.2),
    "julia fourth": dict(fractal_type=1, power=4, c_re=0.3, c_im=0.2),
    "dragon": dict(fractal_type=2, c_re=2.9, c_im=0.6, x_min=-0.6, y_min=-1.1, x_max=1.6, y_max=1.1),
    "salamander": dict(fractal_type=3, c_re=0.9, c_im=0.35),
    "meteors": dict(fractal_type=4, x_min=-2.0, y_min=-2.0, x_max=2.0, y_max=2.0),
    "pearls": dict(fractal_type=5, c_re=0.6, c_im=0.9, x_min=-2.0, y_min=-2.0, x_max=2.0, y_max=2.0),
    "formula mandel": dict(fractal_type=6, formula_text=b"((z*z)+c)"),
    "formula julia, square byte": dict(fractal_type=6, formula_mode=1, formula_text=b"(z\xb2+c)", c_re=-0.4, c_im=0.6),
    "formula, n": dict(fractal_type=6, formula_text=b"((z^n)+c)", power=5),
    "colours and shifts": dict(color_period=17, shift_even=4, shift_odd=9, max_iter=300),
    "period zero": dict(color_period=0),
    "max_iter negative": dict(max_iter=-5),
    "selector outside the table": dict(fractal_type=9),
    "power one": dict(power=1),
    "formula mode outside the table": dict(fractal_type=6, formula_mode=2, formula_text=b"((z*z)+c)"),
    "formula text too long": dict(fractal_type=6, formula_text=b"(" * 40 + b"z" + b")" * 38),
    "formula text without its NUL": dict(fractal_type=6, formula_text=b"((z*z)+c)" + b" " * 71),
    "one row": dict(height=1),
    "one column": dict(width=1),
}


@pytest.mark.parametrize("changes", REQUESTS.values(), ids=REQUESTS.keys())
def test_block_equals_a_direct_call(changes, direct):
    fields = dict(BASE, **changes)
    mean, *planes = direct(fields)
    result = tavrin.render_block(**fields)
    assert result.mean_iter == mean or (numpy.isnan(mean) and numpy.isnan(result.mean_iter))
    for ours, theirs in zip(result[1:], planes):
        assert numpy.array_equal(ours, theirs)


# Where a block of h x w goes in planes of its own shape: a slice of a
# larger array (rows apart, reversed, or every other row).
PLACES = {
    "inside a larger plane": ((9, 11), lambda a, h, w: a[4:4 + h, 5:5 + w]),
    "rows reversed": ((9, 11), lambda a, h, w: a[4 + h - 1:3:-1, 5:5 + w]),
    "every other row": ((None, 3), lambda a, h, w: a[::2, 1:1 + w]),
}


@pytest.mark.parametrize("changes", [REQUESTS["julia"], REQUESTS["formula mandel"], REQUESTS["colours and shifts"]],
                         ids=["julia", "formula", "colours"])
@pytest.mark.parametrize("grow,cut", PLACES.values(), ids=PLACES.keys())
def test_caller_planes_strides_respected_untouched_outside(changes, grow, cut, direct):
    fields = dict(BASE, **changes)
    h, w = fields["height"], fields["width"]
    # The direct call's planes start as the same sentinel, so bytes the
    # module leaves alone compare too.
    mean, *expected = direct(fields, fill=0xA5)
    shape = (2 * h if grow[0] is None else h + grow[0], w + grow[1])
    bigs = [numpy.full(shape, 0xA5, numpy.uint8) for _ in range(3)]
    views = [cut(b, h, w) for b in bigs]
    mask = numpy.zeros(shape, numpy.uint8)
    cut(mask, h, w)[...] = 1
    result = tavrin.render_block(red=views[0], green=views[1], blue=views[2],
                                 **{k: v for k, v in fields.items() if k not in ("width", "height")})
    assert result.mean_iter == mean
    for big, view, got, wanted in zip(bigs, views, result[1:], expected):
        assert got is view
        assert numpy.array_equal(view, wanted)
        assert (big[mask == 0] == 0xA5).all()
    assert (expected[0] != 0xA5).any()


def test_untouched_bytes_keep_their_contents(direct):
    # A block's black pixels whose shifted colour leaves the wheel keep the
    # plane's bytes; a selector outside the table writes nothing at all.
    for changes in (dict(shift_even=11, shift_odd=7), dict(fractal_type=9)):
        fields = dict(BASE, **changes)
        mean, *expected = direct(fields, fill=0x5A)
        planes = [numpy.full((fields["height"], fields["width"]), 0x5A, numpy.uint8) for _ in range(3)]
        result = tavrin.render_block(red=planes[0], green=planes[1], blue=planes[2], **fields)
        assert result.mean_iter == mean
        for ours, theirs in zip(planes, expected):
            assert numpy.array_equal(ours, theirs)


def test_defaults_render_the_whole_set(direct):
    result = tavrin.render_block(width=40, height=30)
    mean, *planes = direct(dict(BASE, width=40, height=30))
    assert result.mean_iter == mean
    assert all(numpy.array_equal(a, b) for a, b in zip(result[1:], planes))


def plane(h=4, w=5, dtype=numpy.uint8):
    return numpy.zeros((h, w), dtype)


@pytest.mark.parametrize("keywords,kind,text", [
    (dict(red=plane(dtype=numpy.int16), green=plane(), blue=plane()), TypeError, "red: a numpy array of dtype uint8"),
    (dict(red=plane(), green=[[0] * 5] * 4, blue=plane()), TypeError, "green: a numpy array of dtype uint8"),
    (dict(red=plane(), green=plane(), blue=plane(), width=6), ValueError, "blue|red: the plane must have the shape"),
    (dict(red=plane(), green=plane(3, 5), blue=plane()), ValueError, "green: the plane must have the shape"),
    (dict(red=numpy.zeros((4, 5, 3), numpy.uint8)[..., 0], green=plane(), blue=plane()), ValueError,
     "red: the plane's pixels must be one byte apart"),
    (dict(red=plane(), green=numpy.zeros((4, 9), numpy.uint8)[:, :5], blue=plane()), ValueError,
     "green: the three planes must share one row stride"),
    (dict(red=numpy.zeros((2, 40000), numpy.uint8)[:, :5], green=plane(2), blue=plane(2)), ValueError,
     "red: the row stride 40000 does not fit"),
    (dict(red=plane(), green=plane(), blue=plane()), None, None),
    (dict(red=plane(), green=plane()), TypeError, "all three planes"),
    (dict(width=5), TypeError, "give width and height"),
    (dict(width=5, height=4, max_iter=40000), ValueError, "max_iter: 40000 does not fit the block's 16-bit field"),
    (dict(width=5, height=4, power=2.0), TypeError, "power: a whole number is needed"),
    (dict(width=5, height=4, x_min="0"), TypeError, "x_min: a number is needed"),
    (dict(width=5, height=4, formula_text=b"x" * 81), ValueError, "81 bytes do not fit"),
    (dict(width=5, height=4, formula_text="(z\u2074+c)"), ValueError, "formula_text: '⁴' is no byte"),
    (dict(width=5, height=4, stride=5), TypeError, "unexpected keyword argument 'stride'"),
])
def test_wrong_planes_and_fields_refused(keywords, kind, text):
    if kind is None:
        ro = plane()
        ro.setflags(write=False)
        keywords = dict(keywords, red=ro)
        kind, text = ValueError, "red: the plane is read-only"
    with pytest.raises(kind, match=text):
        tavrin.render_block(**keywords)
