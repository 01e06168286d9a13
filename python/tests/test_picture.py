"""Picture: the program's own files, settings read back, safe saving."""
import os
import shlex
import signal
import stat
import struct
import zlib

import numpy
import pytest

import tavrin
from conftest import read_ppm

# (keywords, the same settings as flags)
PICTURES = {
    "mandelbrot": (dict(size=(120, 90)), ["--size", "120x90"]),
    "julia preset": (dict(preset="douady-rabbit", size=(70, 70)), ["--preset", "douady-rabbit", "--size", "70x70"]),
    "formula": (dict(formula="(z²+c)", mode="julia", c=(-0.4, 0.6), size=(64, 40), supersample=2),
                ["--formula", "(z²+c)", "--mode", "julia", "--c", "-0.4,0.6", "--size", "64x40",
                 "--supersample", "2"]),
    "several PNG pieces": (dict(size=(700, 400), iterations=64), ["--size", "700x400", "--iterations", "64"]),
}


@pytest.mark.parametrize("keywords,args", PICTURES.values(), ids=PICTURES.keys())
def test_saved_files_are_the_programs_bytes(keywords, args, program, tmp_path):
    picture = tavrin.render(picture=True, **keywords)
    for ext in ("png", "ppm"):
        ours, theirs = tmp_path / f"ours.{ext}", tmp_path / f"theirs.{ext}"
        assert picture.save(ours) == ours
        program("render", *args, "-o", str(theirs), "--quiet")
        assert ours.read_bytes() == theirs.read_bytes(), ext
    assert picture._repr_png_() == (tmp_path / "ours.png").read_bytes()


@pytest.mark.parametrize("keywords,args", PICTURES.values(), ids=PICTURES.keys())
def test_png_renders_again_to_the_same_pixels(keywords, args, program, tmp_path):
    picture = tavrin.render(picture=True, **keywords)
    path = tmp_path / "p.png"
    picture.save(path)
    again = tmp_path / "again.ppm"
    program("render", "--from", str(path), "-o", str(again), "--quiet")
    assert numpy.array_equal(read_ppm(again.read_bytes()), picture.array)
    assert tavrin.settings_of(path) == picture.settings
    assert numpy.array_equal(tavrin.render(**tavrin.settings_of(path)), picture.array)
    # The render line the program prints for the file is the Picture's.
    info = shlex.split(program("info", str(path)).stdout.decode())
    assert info[info.index("render") + 1:] == picture.arguments()


def test_picture_holds_its_pixels_and_settings():
    picture = tavrin.render(picture=True, family="julia", size=(33, 21))
    assert (picture.width, picture.height) == (33, 21)
    assert numpy.asarray(picture) is picture.array and picture.array.shape == (21, 33, 3)
    assert picture.settings["family"] == "julia" and picture.settings["size"] == (33, 21)
    assert picture.mean_iterations > 1
    assert "33x21" in repr(picture)


def test_saving_changed_pixels_writes_them(tmp_path, program):
    picture = tavrin.render(picture=True, size=(16, 16))
    picture.array[:] = 7
    picture.save(tmp_path / "x.ppm")
    assert (read_ppm((tmp_path / "x.ppm").read_bytes()) == 7).all()
    picture.array[:, 0] = 9
    picture.array = picture.array[:, ::-1]
    picture.save(tmp_path / "mirrored.ppm")
    mirrored = read_ppm((tmp_path / "mirrored.ppm").read_bytes())
    assert (mirrored[:, -1] == 9).all() and (mirrored[:, :-1] == 7).all()
    picture.array = picture.array * 1.5
    with pytest.raises(TypeError, match="must be uint8, not float64"):
        picture.save(tmp_path / "y.png")
    picture.array = numpy.zeros((8, 16, 3), numpy.uint8)
    with pytest.raises(ValueError, match=r"shape \(16, 16, 3\)"):
        picture.save(tmp_path / "y.png")
    assert not (tmp_path / "y.png").exists()


@pytest.mark.parametrize("name,format,text", [
    ("x.jpg", None, "cannot tell the format of"),
    ("x", None, "cannot tell the format of"),
    ("x.png", "ppm", "named as a .png file"),
    ("x.ppm", "gif", "is not a picture format"),
])
def test_format_by_name_or_keyword_refused(name, format, text, tmp_path):
    picture = tavrin.render(picture=True, size=(8, 8))
    with pytest.raises(ValueError, match=text):
        picture.save(tmp_path / name, format)
    assert os.listdir(tmp_path) == []


def test_format_keyword_for_a_name_without_extension(tmp_path):
    picture = tavrin.render(picture=True, size=(8, 8))
    picture.save(tmp_path / "picture", "ppm")
    assert (tmp_path / "picture").read_bytes().startswith(b"P6\n8 8\n")


def test_failed_saves_leave_existing_files_alone(tmp_path):
    picture = tavrin.render(picture=True, size=(8, 8))
    old = tmp_path / "old.png"
    old.write_bytes(b"old")
    os.chmod(old, 0o444)
    if os.access(old, os.W_OK) and os.geteuid() != 0:
        pytest.skip("cannot make a read-only file here")
    with pytest.raises(PermissionError, match="read-only; pass force=True"):
        picture.save(old)
    assert old.read_bytes() == b"old"
    picture.save(old, force=True)
    assert old.read_bytes() == picture.encode()
    assert stat.S_IMODE(os.stat(old).st_mode) == 0o444
    with pytest.raises(FileNotFoundError, match="missing/x.png.*No such file"):
        picture.save(tmp_path / "missing" / "x.png")
    with pytest.raises(IsADirectoryError):
        picture.save(tmp_path, "png")
    assert sorted(os.listdir(tmp_path)) == ["old.png"]


def test_replaced_file_keeps_its_mode_and_links_are_written_through(tmp_path):
    picture = tavrin.render(picture=True, size=(8, 8))
    target = tmp_path / "target.png"
    target.write_bytes(b"old")
    os.chmod(target, 0o640)
    link = tmp_path / "link.png"
    link.symlink_to(target.name)
    picture.save(link)
    assert link.is_symlink() and target.read_bytes() == picture.encode()
    assert stat.S_IMODE(os.stat(target).st_mode) == 0o640
    assert sorted(os.listdir(tmp_path)) == ["link.png", "target.png"]


def test_new_file_mode_follows_the_umask(tmp_path):
    picture = tavrin.render(picture=True, size=(8, 8))
    old = os.umask(0o027)
    try:
        picture.save(tmp_path / "new.png")
    finally:
        os.umask(old)
    assert stat.S_IMODE(os.stat(tmp_path / "new.png").st_mode) == 0o640


def _chunks(png):
    """A PNG's chunks after its signature, as (type, data); each checksum checked."""
    chunks, at = [], 8
    while at < len(png):
        length, kind = struct.unpack(">I4s", png[at:at + 8])
        data = png[at + 8:at + 8 + length]
        assert struct.unpack(">I", png[at + 8 + length:at + 12 + length])[0] == zlib.crc32(kind + data)
        chunks.append((kind, data))
        at += 12 + length
    return chunks


def _png(chunks):
    return b"\x89PNG\r\n\x1a\n" + b"".join(
        struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
        for kind, data in chunks)


KEY = b"tavrin-settings\0"


@pytest.mark.parametrize("kind", ["tEXt", "zTXt", "iTXt"])
def test_settings_chunk_moved_after_the_image_data_is_read(kind, program, tmp_path):
    # As tools that edit PNGs leave a picture: its text after the image data.
    picture = tavrin.render(picture=True, size=(300, 200), family="julia")
    path = tmp_path / "p.png"
    picture.save(path)
    chunks = _chunks(path.read_bytes())
    (settings,) = [data for k, data in chunks if k == b"tEXt" and data.startswith(KEY)]
    json = settings[len(KEY):]
    data = {"tEXt": KEY + json, "zTXt": KEY + b"\0" + zlib.compress(json),
            "iTXt": KEY + b"\1\0\0\0" + zlib.compress(json)}[kind]
    rest = [c for c in chunks if c[1] != settings and c[0] != b"IEND"]
    assert rest[-1][0] == b"IDAT"
    moved = tmp_path / "moved.png"
    moved.write_bytes(_png(rest + [(kind.encode(), data), (b"IEND", b"")]))
    assert tavrin.settings_of(moved) == tavrin.settings_of(path) == picture.settings
    assert program("info", str(moved)).stdout == program("info", str(path)).stdout
    again = tmp_path / "again.png"
    program("render", "--from", str(moved), "-o", str(again), "--quiet")
    assert again.read_bytes() == path.read_bytes()


def test_settings_of_refuses_pictures_without_settings(tmp_path):
    (tmp_path / "plain.png").write_bytes(b"\x89PNG\r\n\x1a\n")
    for path in (tmp_path / "plain.png", tmp_path / "none.png"):
        with pytest.raises(tavrin.SettingsError, match="settings_of()"):
            tavrin.settings_of(path)


@pytest.mark.parametrize("keywords,args", PICTURES.values(), ids=PICTURES.keys())
def test_render_with_save_writes_the_programs_file_while_rendering(keywords, args, program, tmp_path):
    plain = tavrin.render(**keywords)
    for ext in ("png", "ppm"):
        theirs = tmp_path / f"theirs.{ext}"
        program("render", *args, "-o", str(theirs), "--quiet")
        for threads in (1, 3, None):
            ours = tmp_path / f"ours-{threads}.{ext}"
            picture = tavrin.render(picture=True, save=ours, threads=threads, **keywords)
            assert numpy.array_equal(picture.array, plain)
            assert ours.read_bytes() == theirs.read_bytes(), (ext, threads)
    assert picture.encode("ppm") == theirs.read_bytes()


@pytest.mark.parametrize("save,options,kind,text", [
    ("x.jpg", {}, ValueError, "cannot tell the format"),
    ("x.png", dict(format="ppm"), ValueError, "named as a .png file"),
    ("x.png", dict(format="gif"), ValueError, "is not a picture format"),
    ("missing/x.png", {}, FileNotFoundError, "No such file or directory"),
    ("locked.png", {}, PermissionError, "read-only; pass force=True"),
    (".", dict(format="png"), IsADirectoryError, "Is a directory"),
    # A folder that no one may write in, root neither.
    ("/sys/x.png", {}, PermissionError, "Permission denied"),
])
def test_render_with_save_refuses_the_place_before_rendering(save, options, kind, text, tmp_path, monkeypatch):
    locked = tmp_path / "locked.png"
    locked.write_bytes(b"old")
    os.chmod(locked, 0o444)
    monkeypatch.chdir(tmp_path)

    class RenderedFirst(Exception):
        pass

    def too_late(*args):
        raise RenderedFirst("the picture rendered before its place was checked")
    # A picture of minutes: refused at once, or stopped by the alarm.
    old = signal.signal(signal.SIGALRM, too_late)
    signal.alarm(30)
    try:
        with pytest.raises(kind, match=text):
            tavrin.render(size=(20000, 20000), iterations=32767, save=save, **options)
    finally:
        signal.alarm(0)
        signal.signal(signal.SIGALRM, old)
    assert sorted(os.listdir(tmp_path)) == ["locked.png"] and locked.read_bytes() == b"old"
