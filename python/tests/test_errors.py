"""Bad settings raise SettingsError (a ValueError) with the command line's message."""
import decimal
import re

import pytest

import tavrin

# (keywords, the same mistake as `tavrin render` flags)
BAD = {
    "iterations zero": (dict(iterations=0), ["--iterations", "0"]),
    "iterations too many": (dict(iterations=40000), ["--iterations", "40000"]),
    "iterations not whole": (dict(iterations=2.0), ["--iterations", "2.0"]),
    "iterations as True": (dict(iterations=True), ["--iterations", "True"]),
    "hexadecimal": (dict(period="0x10"), ["--period", "0x10"]),
    "size zero": (dict(size=(0, 5)), ["--size", "0x5"]),
    "size of three": (dict(size=(1, 2, 3)), ["--size", "1x2x3"]),
    "size too large": (dict(size=(100001, 10)), ["--size", "100001x10"]),
    "c of three": (dict(c=(1, 2, 3)), ["--c", "1,2,3"]),
    "c not finite": (dict(c=(float("inf"), 0)), ["--c", "inf,0"]),
    "c nan": (dict(c=(float("nan"), 0)), ["--c", "nan,0"]),
    "bounds empty": (dict(bounds=(1, 1, 1, 1)), ["--bounds", "1,1,1,1"]),
    "negative width": (dict(view_width=-1), ["--view-width", "-1"]),
    "zoom zero": (dict(zoom=0), ["--zoom", "0"]),
    "zoom as a Decimal infinity": (dict(zoom=decimal.Decimal("Infinity")), ["--zoom", "Infinity"]),
    "center as a Decimal NaN": (dict(center=(decimal.Decimal("NaN"), 0)), ["--center", "NaN,0"]),
    "shift": (dict(shift_even=12), ["--shift-even", "12"]),
    "power one": (dict(power=1), ["--power", "1"]),
    "tile": (dict(tile=0), ["--tile", "0"]),
    "supersample": (dict(supersample=9), ["--supersample", "9"]),
    "tile times supersample": (dict(tile=512, supersample=4), ["--tile", "512", "--supersample", "4"]),
    "unknown family": (dict(family="mandelbrat"), ["--family", "mandelbrat"]),
    "unknown preset": (dict(preset="nowhere"), ["--preset", "nowhere"]),
    "formula never closed": (dict(formula="((z*z)+c"), ["--formula", "((z*z)+c"]),
    "formula with a stray letter": (dict(formula="((z*q)+c)"), ["--formula", "((z*q)+c)"]),
    "mode": (dict(formula="((z*z)+c)", mode="both"), ["--formula", "((z*z)+c)", "--mode", "both"]),
    "bounds with center": (dict(bounds=(-2, -1, 1, 1), center=(0, 0)), ["--bounds", "-2,-1,1,1", "--center", "0,0"]),
    "zoom with view width": (dict(zoom=2, view_width=1), ["--zoom", "2", "--view-width", "1"]),
    "preset with family": (dict(preset="dendrite", family="julia"), ["--preset", "dendrite", "--family", "julia"]),
    "missing params file": (dict(params="/nonexistent/p.json"), ["--params", "/nonexistent/p.json"]),
    "from a file that is no PNG": (dict(from_="/etc/hostname"), ["--from", "/etc/hostname"]),
}

KEYS = sorted(tavrin.SETTINGS.values(), key=len, reverse=True)


def as_python(message):
    """The command line's message as render() words it: the place is
    "render(): key" where the command line names the flag, and a key that
    another excludes is named without its dashes."""
    keys = "|".join(map(re.escape, KEYS))
    message = re.sub(r"^--(" + keys + r")\b", r"render(): \1", message)
    return re.sub(r" excludes --(" + keys + r")\b", r" excludes \1", message)


@pytest.mark.parametrize("keywords,args", BAD.values(), ids=BAD.keys())
def test_bad_values_raise_the_command_lines_message(keywords, args, program):
    if "size" not in keywords:
        keywords, args = dict(keywords, size=(8, 8)), [*args, "--size", "8x8"]
    done = program("render", *args, "-o", "/nonexistent/never.png", check=False)
    assert done.returncode == 2
    stderr = done.stderr.decode()
    assert stderr.startswith("tavrin: ")
    with pytest.raises(ValueError) as raised:
        tavrin.render(**keywords)
    assert isinstance(raised.value, tavrin.SettingsError)
    assert str(raised.value) == as_python(stderr[len("tavrin: "):].rstrip("\n"))


def test_error_names_key_value_and_column():
    with pytest.raises(tavrin.SettingsError) as raised:
        tavrin.render(formula="((z*q)+c)")
    e = raised.value
    assert (e.origin, e.key, e.value) == ("render()", "formula", "((z*q)+c)")
    assert e.column == 5
    with pytest.raises(tavrin.SettingsError) as raised:
        tavrin.render(iterations=0)
    assert (raised.value.key, raised.value.value, raised.value.allowed, raised.value.column) == \
        ("iterations", "0", "1 to 32767", None)


@pytest.mark.parametrize("call,kind,text", [
    (lambda: tavrin.render(colour="red"), TypeError, "unexpected keyword argument 'colour'"),
    (lambda: tavrin.render(threads=2, output="x.png"), ValueError, "output='x.png'; allowed: 'rgb', 'counts'"),
    (lambda: tavrin.render(c=object()), TypeError, "render(): c: a number"),
    (lambda: tavrin.render(size=(8, None)), TypeError, "render(): size: a number is needed, not NoneType"),
    (lambda: tavrin.render(format="png"), TypeError, "format and force are for save="),
    (lambda: tavrin.settings_of("/etc/hostname"), tavrin.SettingsError, "/etc/hostname"),
])
def test_wrong_keywords_and_host_options(call, kind, text):
    with pytest.raises(kind) as raised:
        call()
    assert text in str(raised.value)


# Host options and value shapes that were let through or refused with the
# wrong kind of error: the program's --threads check, and one number where
# one is meant.
@pytest.mark.parametrize("keywords,kind,text", [
    (dict(threads=0), tavrin.SettingsError, "render(): threads: '0' is out of range; allowed: 1 to 1024"),
    (dict(threads=1025), tavrin.SettingsError, "allowed: 1 to 1024"),
    (dict(threads=1.5), tavrin.SettingsError, "render(): threads: '1.5' is not a whole number"),
    (dict(threads=True), tavrin.SettingsError, "render(): threads: 'True' is not a whole number"),
    (dict(iterations=[100]), TypeError, "render(): iterations: one number is needed, not a list"),
    (dict(period=(50,)), TypeError, "render(): period: one number is needed, not a tuple"),
    (dict(zoom=complex(2, 1)), TypeError, "render(): zoom: a number"),
])
def test_host_options_and_value_shapes(keywords, kind, text):
    with pytest.raises(kind) as raised:
        tavrin.render(size=(8, 8), **keywords)
    assert text in str(raised.value)
    if kind is tavrin.SettingsError:
        assert (raised.value.origin, raised.value.key) == ("render()", "threads")
