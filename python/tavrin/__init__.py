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
import errno
import json
import numbers
import operator
import os
import stat
import tempfile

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
    "supersample": "supersample", "preset": "preset", "params": "params", "from_": "from",
    "from": "from",
}

_ORIGIN = "render()"
_THREADS = (1, 1024)


def _number_text(name, value):
    """One number as the settings language writes it: exact, never rounded."""
    if isinstance(value, bool):
        # True is an int to Python but never a count a person means.
        return str(value)
    if isinstance(value, numbers.Integral):
        return str(int(value))
    if isinstance(value, numbers.Real):
        # repr() is the shortest text that reads back to the same double.
        return repr(float(value))
    if isinstance(value, str):
        return value
    raise TypeError(f"{_ORIGIN}: {name}: a number is needed, not {type(value).__name__}")


def _setting_text(name, key, value):
    """The text of one setting, as it would follow its flag on the command line."""
    if isinstance(value, str):
        return value
    if key in ("params", "from") and isinstance(value, (bytes, os.PathLike)):
        return os.fsdecode(value)
    if isinstance(value, numbers.Complex) and not isinstance(value, numbers.Real):
        value = (value.real, value.imag)
    if isinstance(value, (tuple, list, numpy.ndarray)):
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
    """0 (every core) for None, else the count, checked as --threads is."""
    if threads is None:
        return 0
    try:
        count = operator.index(threads)
    except TypeError:
        raise ValueError(f"{_ORIGIN}: threads: {threads!r} is not a whole number; "
                         f"allowed: {_THREADS[0]} to {_THREADS[1]}") from None
    if not _THREADS[0] <= count <= _THREADS[1]:
        raise ValueError(f"{_ORIGIN}: threads: '{count}' is out of range; allowed: {_THREADS[0]} to {_THREADS[1]}")
    return count


def _settings_dict(text):
    """A settings chunk's JSON as keyword settings: render(**it) renders it again."""
    values = json.loads(text)
    values.pop("version", None)
    # A formula names its family itself; render() takes one or the other.
    if "formula" in values:
        values.pop("family", None)
    return {k: tuple(v) if isinstance(v, list) else v for k, v in values.items()}


def render(*, picture=False, threads=None, save=None, format=None, force=False, **settings):
    """Renders a picture and returns it as a (height, width, 3) uint8 array.

    Keywords are the settings of ``tavrin render``: family, formula, mode,
    power, c, size, bounds, center, zoom, view_width, iterations, period,
    shift_even, shift_odd, tile, supersample, preset, params, from_.
    Numbers may be given as numbers or texts, pairs and quadruples as
    tuples (``c=(-0.8, 0.156)`` or ``c=complex(-0.8, 0.156)``), ``size`` as
    ``(width, height)``. Row 0 is the top of the picture.

    ``threads`` (default: every core) only changes the speed, never the
    bytes. The GIL is released while the tiles render; Ctrl-C raises
    KeyboardInterrupt. With ``picture=True`` the result is a ``Picture``.

    ``save="x.png"`` also writes the picture's file, encoded while the
    tiles render as the program does (the same bytes as Picture.save):
    ``format`` and ``force`` are those of Picture.save, and the place is
    checked before anything renders.

    Raises SettingsError (a ValueError) for a bad value, with the program's
    message, and TypeError for an unknown keyword.
    """
    count = _threads(threads)
    if save is None and (format is not None or force):
        raise TypeError("render(): format and force are for save=; give the file to save")
    resolved = _resolve(settings)
    if save is None:
        rgb, mean, _ = _tavrin.render(resolved, count)
    else:
        name = os.fsdecode(save)
        kind = _format_of(name, format)
        target, old = _writable_target(name, force)
        rgb, mean, data = _tavrin.render(resolved, count, kind)
        _write_file(name, data, force, target, old)
    if picture:
        return Picture(rgb, resolved, mean)
    return rgb


def settings_of(path):
    """The settings a PNG written by tavrin (or Picture.save) carries, as a dict.

    The dict's keys are render()'s keywords, so ``render(**settings_of(p))``
    renders the picture again. Raises SettingsError for a file that is no
    such PNG.
    """
    return _settings_dict(_tavrin.png_settings(os.fsdecode(path)))


def _umask():
    """The process's umask, read without changing it where the system allows."""
    try:
        with open("/proc/self/status", encoding="ascii") as status:
            for line in status:
                if line.startswith("Umask:"):
                    return int(line.split()[1], 8)
    except OSError:
        pass
    mask = os.umask(0o022)
    os.umask(mask)
    return mask


def _writable_target(name, force):
    """The file that writing ``name`` replaces (links followed) and its status, or None when new.

    Refuses directories, other special files and, unless ``force``,
    read-only files, before any work is done.
    """
    target = os.path.realpath(name)
    try:
        old = os.stat(target)
    except FileNotFoundError:
        old = None
    if old is not None:
        if stat.S_ISDIR(old.st_mode):
            raise IsADirectoryError(f"cannot write {name!r}: it is a directory; give a file name")
        if not stat.S_ISREG(old.st_mode):
            raise OSError(f"cannot write {name!r}: it is not a regular file")
        if not force and (not os.access(target, os.W_OK) or old.st_mode & 0o222 == 0):
            raise PermissionError(f"cannot write {name!r}: the file is read-only; pass force=True to replace it")
    directory = os.path.dirname(target) or "."
    if not os.path.isdir(directory):
        raise FileNotFoundError(f"cannot write {name!r}: the folder {directory!r} does not exist")
    return target, old


def _write_file(name, data, force, target=None, old=None):
    """Writes ``data`` to ``name`` whole or not at all.

    The bytes go to a temporary file beside the target, synced to the disk,
    and are renamed onto it, so a failure (or a power cut) leaves what stood
    there; the folder is synced after the rename. A symbolic link is written
    through to its target; a replaced file keeps its permission bits; a
    read-only file is replaced only with ``force``.
    """
    if target is None:
        target, old = _writable_target(name, force)
    try:
        fd, temp = tempfile.mkstemp(prefix=".tavrin-", dir=os.path.dirname(target) or ".")
    except OSError as e:
        raise type(e)(e.errno, f"cannot write {name!r}: {e.strerror}") from None
    try:
        with os.fdopen(fd, "wb") as out:
            out.write(data)
            out.flush()
            os.fsync(out.fileno())
        os.chmod(temp, stat.S_IMODE(old.st_mode) if old is not None else 0o666 & ~_umask())
        os.replace(temp, target)
    except OSError as e:
        _remove(temp)
        raise type(e)(e.errno, f"cannot write {name!r}: {e.strerror}") from None
    except BaseException:
        _remove(temp)
        raise
    _sync_folder(name, os.path.dirname(target) or ".")


def _remove(path):
    try:
        os.unlink(path)
    except OSError:
        pass


def _sync_folder(name, folder):
    """Syncs the folder that now names the new file, as the program does: a
    folder that cannot be opened, or a file system that cannot sync
    folders, is left as it is."""
    try:
        fd = os.open(folder, os.O_RDONLY | getattr(os, "O_DIRECTORY", 0))
    except OSError:
        return
    try:
        os.fsync(fd)
    except OSError as e:
        if e.errno not in (errno.EINVAL, errno.ENOTSUP):
            raise type(e)(e.errno, f"cannot sync the folder of {name!r}: {e.strerror} "
                                   "(the new file is in place)") from None
    finally:
        os.close(fd)


def _format_of(name, format):
    """'png' or 'ppm' for a file name, by the program's rule."""
    base = os.path.basename(name)
    ext = base.rsplit(".", 1)[1].lower() if "." in base else ""
    if format is not None:
        if format not in ("png", "ppm"):
            raise ValueError(f"format: {format!r} is not a picture format; allowed: png, ppm")
        if ext in ("png", "ppm") and ext != format:
            raise ValueError(f"format {format}: {name!r} is named as a .{ext} file; "
                             f"name it .{format} or leave format out")
        return format
    if ext in ("png", "ppm"):
        return ext
    raise ValueError(f"cannot tell the format of {name!r} from its name; end it in .png or .ppm, "
                     "or give format='png' or 'ppm'")


class Picture:
    """A rendered picture: its pixels, the settings that made them and their mean count.

    ``array`` is the (height, width, 3) uint8 array (``numpy.asarray(p)``
    gives it too), ``settings`` the settings as render()'s keywords (every
    one given, the view as bounds, numbers exact), ``mean_iterations`` the
    mean iteration count per sample. A notebook shows the picture itself.
    """

    def __init__(self, array, resolved, mean_iterations):
        """Made by render(picture=True)."""
        self.array = array
        self.mean_iterations = float(mean_iterations)
        self._resolved = resolved
        self.settings = _settings_dict(resolved.json())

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
        read-only, is refused unless ``force``. Returns the path.
        """
        name = os.fsdecode(path)
        data = self.encode(_format_of(name, format))
        _write_file(name, data, force)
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
    iterations, with c and power for the families that take them;
    ``render(preset=name)`` renders one.
    """
    return {p["name"]: p for p in _tavrin.presets()}
