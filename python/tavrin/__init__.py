"""Tavrin escape-time fractals as NumPy arrays.

    >>> import tavrin
    >>> rgb = tavrin.render(family="julia", c=(-0.8, 0.156), size=(800, 600))
    >>> rgb.shape, rgb.dtype
    ((600, 800, 3), dtype('uint8'))

Settings are the long flags of ``tavrin render`` as keyword arguments:
``view_width`` is ``--view-width``, tuples are the flags' comma lists
(``size`` is ``WxH``), and ``from_`` is ``--from``. They are read and
checked by the program's own code, so the pixels are the bytes that
``tavrin render`` writes with the same flags, and a bad value raises
``SettingsError`` (a ``ValueError``) with the program's message, naming
the source ``render()`` where the program names a flag.

``render(..., picture=True)`` gives a ``Picture`` that keeps its settings
and saves the program's own PNG; ``render(..., save="x.png")`` writes that
file while rendering. ``render_block`` calls the module on one
request block. ``families()`` and ``presets()`` are ``tavrin list`` as data.
"""

import collections
import decimal
import json
import numbers
import operator
import os

import numpy

from . import _tavrin
from ._tavrin import SettingsError

__all__ = ["render", "Picture", "settings_of", "render_block", "BlockResult", "families", "presets",
           "SettingsError", "SETTINGS"]

# Keyword -> the settings language's key. `from` is a Python keyword, so
# the setting is spelled from_ (render(**{"from": ...}) works too).
SETTINGS = {
    "family": "family", "formula": "formula", "mode": "mode", "power": "power", "c": "c",
    "size": "size", "bounds": "bounds", "center": "center", "zoom": "zoom",
    "view_width": "view-width", "iterations": "iterations", "period": "period",
    "shift_even": "shift-even", "shift_odd": "shift-odd", "tile": "tile",
    "supersample": "supersample", "colouring": "colouring", "palette": "palette",
    "preset": "preset", "params": "params", "from_": "from",
    "from": "from",
}

_ORIGIN = "render()"


def _number_text(name, value):
    """One number as the settings language writes it: exact, never rounded."""
    if isinstance(value, bool):
        # True is an int to Python but never a count a person means.
        return str(value)
    if isinstance(value, numbers.Integral):
        return str(int(value))
    if isinstance(value, decimal.Decimal):
        # Every digit, as the settings language writes it ("1E+100" is 1e100);
        # NaN and Infinity are left for the program to refuse.
        return str(value).replace("E+", "e").replace("E", "e")
    if isinstance(value, numbers.Real):
        # repr() is the shortest text that reads back to the same double.
        return repr(float(value))
    if isinstance(value, str):
        return value
    raise TypeError(f"{_ORIGIN}: {name}: a number is needed, not {type(value).__name__}")


# The settings whose values are lists of numbers: the others take one.
_LISTS = ("c", "size", "bounds", "center")


def _setting_text(name, key, value):
    """The text of one setting, as it would follow its flag on the command line."""
    if isinstance(value, str):
        return value
    if key in ("params", "from", "palette") and isinstance(value, (bytes, os.PathLike)):
        return os.fsdecode(value)
    if key == "palette" and isinstance(value, dict):
        # A gradient given as itself: the JSON a gradient file holds.
        return json.dumps(value, separators=(",", ":"))
    if isinstance(value, numbers.Complex) and not isinstance(value, numbers.Real) and key in _LISTS:
        value = (value.real, value.imag)
    if isinstance(value, (tuple, list, numpy.ndarray)):
        if key not in _LISTS:
            raise TypeError(f"{_ORIGIN}: {name}: one number is needed, not a {type(value).__name__}; "
                            f"only {', '.join(_LISTS)} take several")
        parts = [_number_text(name, v) for v in value]
        return ("x" if key == "size" else ",").join(parts)
    if isinstance(value, numbers.Number):
        return _number_text(name, value)
    raise TypeError(f"{_ORIGIN}: {name}: a number, a text or a tuple of numbers is needed, "
                    f"not {type(value).__name__}")


def _resolve(settings):
    """Resolves keyword settings with the program's own code."""
    values = []
    for name, value in settings.items():
        key = SETTINGS.get(name)
        if key is None:
            raise TypeError(f"render() got an unexpected keyword argument {name!r}; the settings are: "
                            + ", ".join(k for k in SETTINGS if k != "from"))
        values.append((key, _setting_text(name, key, value)))
    return _tavrin.resolve(_ORIGIN, values)


def _threads(threads):
    """0 (every CPU this process may use) for None, else the count, checked by the program's --threads check."""
    if threads is None:
        return 0
    return _tavrin.threads(_number_text("threads", threads))


class _Written(str):
    """A JSON number with the very digits the settings text holds."""


# The view's numbers: a deep picture's are decimal texts, every digit kept.
_VIEW = ("bounds", "center", "view_width")


def _settings_dict(text, deep):
    """A settings chunk's JSON as keyword settings: render(**it) renders it again.

    Numbers are floats and ints, except the view of a picture the deep
    engine rendered (``deep``): its numbers stay the texts the chunk
    holds, since a double would round them.
    """
    def number(key, value):
        if deep and key in _VIEW and isinstance(value, (_Written, int)):
            return str(value)
        return float(value) if isinstance(value, _Written) else value

    values = json.loads(text, parse_float=_Written)
    values.pop("version", None)
    # A formula names its family itself; render() takes one or the other.
    if "formula" in values:
        values.pop("family", None)
    return {k: tuple(number(k, e) for e in v) if isinstance(v, list) else number(k, v) for k, v in values.items()}


def render(*, picture=False, threads=None, save=None, format=None, force=False, output="rgb", **settings):
    """Renders a picture and returns it as a (height, width, 3) uint8 array.

    Keywords are the settings of ``tavrin render``: family, formula, mode,
    power, c, size, bounds, center, zoom, view_width, iterations, period,
    shift_even, shift_odd, tile, supersample, colouring, palette, preset,
    params, from_. ``palette`` is a name ("viridis"), a gradient file's
    path, or the gradient itself as a dict ({"stops": [[0, "#000764"],
    [1, "#ffaa00"]], "span": 32}); a palette alone colours smoothly.
    Numbers may be given as numbers, texts or ``decimal.Decimal``, pairs
    and quadruples as tuples (``c=(-0.8, 0.156)`` or
    ``c=complex(-0.8, 0.156)``), ``size`` as ``(width, height)``. Row 0 is
    the top of the picture. A view past double precision is given as
    texts or Decimals, which keep every digit, and renders on the deep
    engine as ``tavrin render`` does: ``center=("-0.74364388703715870475",
    "0.13182590420531198049"), zoom="1e15"``.

    ``threads`` (default: every CPU this process may use) only changes the
    speed, never the bytes. The GIL is released while the tiles render; Ctrl-C raises
    KeyboardInterrupt. With ``picture=True`` the result is a ``Picture``.

    ``save="x.png"`` also writes the picture's file, encoded while the
    tiles render as the program does (the same bytes as Picture.save):
    ``format`` and ``force`` are those of Picture.save, and the place is
    checked before anything renders.

    ``output="counts"`` returns instead each pixel's iteration count, a
    (height, width) uint32 array (row 0 at the top; the count the colour
    wheel colours), and ``output="escape-values"`` each pixel's smooth
    escape value, float32 (the count plus a fraction; see tavrin.h's
    iTavrin0_counts). Both need one sample per pixel (supersample=1) and
    take neither picture, save, format nor force.

    Raises SettingsError (a ValueError) for a bad value, with the program's
    message, and TypeError for an unknown keyword.
    """
    if output not in ("rgb", "counts", "escape-values"):
        raise ValueError(f"render(): output={output!r}; allowed: 'rgb', 'counts' or 'escape-values'")
    count = _threads(threads)
    if output != "rgb":
        if picture or save is not None or format is not None or force:
            raise TypeError(f"render(): output={output!r} returns an array of values; picture, save, format and "
                            "force are for output='rgb'")
        return _tavrin.render_values(_resolve(settings), count, output == "escape-values")
    if save is None and (format is not None or force):
        raise TypeError("render(): format and force are for save=; give the file to save")
    resolved = _resolve(settings)
    if save is None:
        rgb, mean = _tavrin.render(resolved, count)
    else:
        rgb, mean = _tavrin.render(resolved, count, os.fsdecode(save), format, force)
    if picture:
        return Picture(rgb, resolved, mean, count)
    return rgb


def settings_of(path):
    """The settings a PNG written by tavrin (or Picture.save) carries, as a dict.

    The dict's keys are render()'s keywords, so ``render(**settings_of(p))``
    renders the picture again. Numbers are ints and floats, but a picture
    the deep engine rendered gives its view (center and view_width, or
    bounds) as the exact decimal texts it carries. Raises SettingsError for
    a file that is no such PNG.
    """
    name = os.fsdecode(path)
    text = _tavrin.png_settings(name)
    return _settings_dict(text, _tavrin.resolve("settings_of()", [("from", name)]).deep)


class Picture:
    """A rendered picture: its pixels, the settings that made them and their mean count.

    ``array`` is the (height, width, 3) uint8 array (``numpy.asarray(p)``
    gives it too), ``settings`` the settings as render()'s keywords (every
    one given, the view as bounds, numbers exact: a deep view as its
    decimal texts, as settings_of gives them), ``mean_iterations`` the
    mean iteration count per sample. A notebook shows the picture itself.
    ``counts`` and ``escape_values`` are the numbers behind the pixels, as
    render(output="counts" | "escape-values") gives them: worked out on
    first use (one sample per pixel) and kept.
    """

    def __init__(self, array, resolved, mean_iterations, threads=0):
        """Made by render(picture=True)."""
        self.array = array
        self.mean_iterations = float(mean_iterations)
        self._resolved = resolved
        self._threads = threads
        self._values = {}
        self.settings = _settings_dict(resolved.json(), resolved.deep)

    def _numbers(self, escape):
        if escape not in self._values:
            self._values[escape] = _tavrin.render_values(self._resolved, self._threads, escape)
        return self._values[escape]

    @property
    def counts(self):
        """Each pixel's iteration count: (height, width) uint32, row 0 at the top."""
        return self._numbers(False)

    @property
    def escape_values(self):
        """Each pixel's smooth escape value (the count plus a fraction): (height, width) float32."""
        return self._numbers(True)

    @property
    def width(self):
        """Width in pixels."""
        return self._resolved.width

    @property
    def height(self):
        """Height in pixels."""
        return self._resolved.height

    def arguments(self):
        """The ``tavrin render`` arguments that render this picture again to the same bytes."""
        return list(self._resolved.arguments())

    def encode(self, format="png"):
        """The bytes of the file that ``tavrin render`` writes for these settings.

        PNG carries the settings chunk (``tavrin render --from`` and
        settings_of() read it); PPM has no room for it. The current array
        is encoded, so pixels changed since rendering are written as they
        are now.
        """
        if format not in ("png", "ppm"):
            raise ValueError(f"format: {format!r} is not a picture format; allowed: png, ppm")
        if numpy.asarray(self.array).dtype != numpy.uint8:
            raise TypeError(f"the pixels must be uint8, not {numpy.asarray(self.array).dtype}; "
                            "convert them with .astype(numpy.uint8) as you mean them")
        rgb = numpy.ascontiguousarray(self.array)
        return _tavrin.encode(rgb, self._resolved, format == "png")

    def save(self, path, format=None, *, force=False):
        """Writes the picture to ``path`` as the program would: PNG or PPM by its extension.

        The file appears only when complete; an existing file is replaced
        only by a complete one, keeps its permission bits and, when
        read-only, is refused unless ``force``; a pipe or a device is
        written as it stands. Failures raise OSError (PermissionError,
        FileNotFoundError...) naming the file and the system's reason.
        Returns the path.
        """
        name = os.fsdecode(path)
        _tavrin.write_file(name, self.encode(_tavrin.save_format(name, format)), force)
        return path

    def _repr_png_(self):
        """The PNG a notebook shows."""
        return self.encode("png")

    def __array__(self, dtype=None):
        """The pixels, for numpy.asarray(picture)."""
        return self.array if dtype is None else self.array.astype(dtype)

    def __repr__(self):
        """A one-line summary."""
        return (f"<tavrin.Picture {self.width}x{self.height} {self.settings.get('family', 'formula')}, "
                f"mean iterations {self.mean_iterations:.2f}>")


BlockResult = collections.namedtuple("BlockResult", "mean_iter red green blue")
BlockResult.__doc__ = "What render_block returns: the block's mean_iter and the three planes it wrote."

# The request block's fields, with the values render_block fills in when
# they are not given: the whole Mandelbrot set at 256 iterations.
_BLOCK_DEFAULTS = {
    "x_min": -2.0, "y_min": -1.5, "x_max": 1.0, "y_max": 1.5, "c_re": 0.0, "c_im": 0.0,
    "fractal_type": 0, "formula_mode": 0, "power": 2, "max_iter": 256,
    "shift_even": 0, "shift_odd": 0, "color_period": None, "width": None, "height": None,
    "formula_text": b"",
}
_INT16 = (-32768, 32767)


def _block_int(name, value):
    """A 16-bit field of the block."""
    try:
        number = operator.index(value)
    except TypeError:
        raise TypeError(f"render_block(): {name}: a whole number is needed, not {type(value).__name__}") from None
    if not _INT16[0] <= number <= _INT16[1]:
        raise ValueError(f"render_block(): {name}: {number} does not fit the block's 16-bit field; "
                         f"allowed: {_INT16[0]} to {_INT16[1]}")
    return number


def render_block(*, red=None, green=None, blue=None, **fields):
    """One call of the module's iTavrin0 on a request block filled from keywords.

    Keywords are the block's own fields: x_min, y_min, x_max, y_max, c_re,
    c_im, fractal_type (0 mandelbrot ... 6 formula), formula_mode, power,
    max_iter, shift_even, shift_odd, color_period, width, height and
    formula_text (bytes as the module reads them, or a str in Latin-1, so
    '²' and '³' are bytes 178 and 179; at most 80 bytes). Values are passed
    as the block holds them, with the module's own rules for values outside
    its table. Not given: the whole Mandelbrot set, power 2, 256
    iterations, color_period = max_iter.

    ``red``, ``green`` and ``blue`` are the planes to write: uint8 arrays of
    shape (height, width) whose pixels are one byte apart in a row and that
    share one row stride (any, negative too: ``plane[::-1]`` puts the
    block's row 0, at y_min, last). Give all three or none; none gives new
    zeroed planes; width and height default to the planes' shape. Only the
    block's bytes are written.

    Returns BlockResult(mean_iter, red, green, blue). The GIL is released
    during the call, which is not interruptible.
    """
    unknown = [k for k in fields if k not in _BLOCK_DEFAULTS]
    if unknown:
        raise TypeError(f"render_block() got an unexpected keyword argument {unknown[0]!r}; the fields are: "
                        + ", ".join(list(_BLOCK_DEFAULTS) + ["red", "green", "blue"]))
    planes = (red, green, blue)
    given = [p is not None for p in planes]
    if any(given) and not all(given):
        raise TypeError("render_block(): give all three planes (red, green, blue) or none")
    block = dict(_BLOCK_DEFAULTS)
    block.update(fields)
    if all(given):
        shape = numpy.shape(red)
        if len(shape) == 2:
            if block["height"] is None:
                block["height"] = shape[0]
            if block["width"] is None:
                block["width"] = shape[1]
    if block["width"] is None or block["height"] is None:
        raise TypeError("render_block(): give width and height, or the planes")
    if block["color_period"] is None:
        block["color_period"] = block["max_iter"]
    for name in ("fractal_type", "formula_mode", "power", "max_iter", "shift_even", "shift_odd",
                 "color_period", "width", "height"):
        block[name] = _block_int(name, block[name])
    for name in ("x_min", "y_min", "x_max", "y_max", "c_re", "c_im"):
        if not isinstance(block[name], numbers.Real):
            raise TypeError(f"render_block(): {name}: a number is needed, not {type(block[name]).__name__}")
        block[name] = float(block[name])
    text = block["formula_text"]
    if isinstance(text, str):
        try:
            text = text.encode("latin-1")
        except UnicodeEncodeError as e:
            raise ValueError(f"render_block(): formula_text: {text[e.start]!r} is no byte of the module's "
                             "formulas; allowed: Latin-1 characters (² and ³ are bytes 178 and 179)") from None
    block["formula_text"] = bytes(text)
    if not all(given):
        shape = (max(block["height"], 0), max(block["width"], 0))
        red, green, blue = (numpy.zeros(shape, numpy.uint8) for _ in range(3))
    mean = _tavrin.render_block(red=red, green=green, blue=blue, **block)
    return BlockResult(mean, red, green, blue)


def families():
    """The families ``tavrin list`` prints, by name, in its order.

    Each is a dict of name, about, fractal_type, takes_c, takes_power and
    its default c, center, view_width and iterations, with the names of its
    presets. The last, "formula", describes formula fractals: name, about,
    fractal_type, modes and an example.
    """
    preset_names = collections.defaultdict(list)
    for p in _tavrin.presets():
        preset_names[p["family"]].append(p["name"])
    table = {}
    for f in _tavrin.families():
        f["presets"] = preset_names[f["name"]]
        table[f["name"]] = f
    table["formula"] = {
        "name": "formula", "fractal_type": 6, "modes": ("mandel", "julia"), "example": "((z*z)+c)",
        "about": "a fully parenthesised formula over z, c and n: render(formula=TEXT, mode='mandel' or 'julia')",
        "presets": [],
    }
    return table


def presets():
    """The named presets ``tavrin list`` prints, by name, in its order.

    Each is a dict of name, family, about, center, view_width and
    iterations, with c and power for the families that take them; a deep
    preset's center and view_width are its exact decimal texts.
    ``render(preset=name)`` renders one.
    """
    return {p["name"]: p for p in _tavrin.presets()}
