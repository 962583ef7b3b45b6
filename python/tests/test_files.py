"""Picture files through the project's codecs: the same bytes as the tool writes, the same
pixels as it reads, and the operating system's errors as Python's own."""

import errno
import os
import pathlib
import zlib

import numpy as np
import pytest

import vistrel

from conftest import picture, read_bmp, run_tool, write_bmp


class Named(os.PathLike):
    def __init__(self, path):
        self.path = str(path)

    def __fspath__(self):
        return self.path


@pytest.mark.parametrize("name, options", [
    ("p.png", []), ("p.bmp", []), ("p.jpg", []), ("p.JPEG", ["--quality", "55"]),
])
def test_files_written_are_the_tools_and_read_back_as_it_reads_them(tmp_path, name, options):
    a = picture(13, 7, seed=2)
    write_bmp(tmp_path / "in.bmp", a)
    # The tool writes the same picture (an operation that changes nothing) ...
    run_tool(*options, tmp_path / "in.bmp", tmp_path / f"tool-{name}", "xor", "0")
    quality = int(options[1]) if options else 90
    vistrel.imwrite(tmp_path / name, a, quality=quality)
    assert (tmp_path / name).read_bytes() == (tmp_path / f"tool-{name}").read_bytes()
    # ... and reads it back as these tests' own BMP reader sees the tool's copy.
    run_tool(tmp_path / name, tmp_path / "back.bmp", "xor", "0")
    got = vistrel.imread(tmp_path / name)
    assert got.shape == a.shape and got.dtype == np.uint8
    np.testing.assert_array_equal(got, read_bmp(tmp_path / "back.bmp"))
    if not name.lower().endswith((".jpg", ".jpeg")):
        np.testing.assert_array_equal(got, a)
    assert sorted(os.listdir(tmp_path)) == sorted(
        ["in.bmp", f"tool-{name}", name, "back.bmp"]), "a file left beside the picture"


def test_every_kind_of_path_and_a_strided_picture(tmp_path):
    a = picture(6, 5, seed=4)
    view = np.zeros((6, 5, 3), np.uint8)[::-1, :, ::-1]
    view[...] = a
    for path in [str(tmp_path / "s.png"), tmp_path / "p.png", Named(tmp_path / "n.png"),
                 os.fsencode(tmp_path / "b.png"), pathlib.Path(tmp_path / "ünï.png")]:
        vistrel.imwrite(path, view)
        np.testing.assert_array_equal(vistrel.imread(path), a)


def test_file_errors_are_the_matching_os_errors(tmp_path):
    a = picture(2, 2, seed=1)
    (tmp_path / "plain").write_text("x")
    cases = [
        (lambda p: vistrel.imread(p), tmp_path / "missing.png", FileNotFoundError, errno.ENOENT),
        (lambda p: vistrel.imread(p), tmp_path, IsADirectoryError, errno.EISDIR),
        (lambda p: vistrel.imwrite(p, a), tmp_path / "no" / "x.png", FileNotFoundError,
         errno.ENOENT),
        (lambda p: vistrel.imwrite(p, a), tmp_path / "plain" / "x.png", NotADirectoryError,
         errno.ENOTDIR),
        (lambda p: vistrel.run(a, ["blend", "over", os.fspath(p), "1", "1"]),
         tmp_path / "missing.bmp", FileNotFoundError, errno.ENOENT),
    ]
    for call, path, error, code in cases:
        with pytest.raises(error) as raised:
            call(path)
        assert raised.value.errno == code
        assert os.fspath(raised.value.filename) == os.fspath(path)


@pytest.mark.skipif(os.geteuid() == 0, reason="the superuser reads and writes every file")
def test_permission_errors(tmp_path):
    locked = tmp_path / "locked"
    locked.mkdir()
    vistrel.imwrite(locked / "in.png", picture(2, 2, seed=1))
    (locked / "in.png").chmod(0)
    locked.chmod(0o500)
    try:
        with pytest.raises(PermissionError) as raised:
            vistrel.imread(locked / "in.png")
        assert raised.value.errno == errno.EACCES
        with pytest.raises(PermissionError):
            vistrel.imwrite(locked / "out.png", picture(2, 2, seed=1))
    finally:
        locked.chmod(0o700)


def test_what_is_no_picture(tmp_path):
    (tmp_path / "text.png").write_text("no picture at all")
    png = tmp_path / "cut.png"
    vistrel.imwrite(png, picture(40, 40, seed=3))
    png.write_bytes(png.read_bytes()[:100])
    for path in [tmp_path / "text.png", png]:
        with pytest.raises(vistrel.Error) as raised:
            vistrel.imread(path)
        assert str(path) in str(raised.value)
    with pytest.raises(vistrel.Error):
        vistrel.run(picture(2, 2, seed=1), ["blend", "over", str(png), "1", "1"])
    assert issubclass(vistrel.Error, Exception) and not issubclass(vistrel.Error, OSError)


def test_names_and_qualities_refused_before_anything_is_written(tmp_path):
    a = picture(2, 2, seed=1)
    for path, quality, error in [(tmp_path / "x.gif", 90, ValueError),
                                 (tmp_path / "x", 90, ValueError),
                                 (tmp_path / "x.jpg", 0, ValueError),
                                 (tmp_path / "x.jpg", 101, ValueError),
                                 (tmp_path / "x.jpg", 9.5, TypeError),
                                 (tmp_path / "x.jpg", True, TypeError)]:
        with pytest.raises(error):
            vistrel.imwrite(path, a, quality=quality)
    with pytest.raises(TypeError):
        vistrel.imwrite(tmp_path / "x.png", [[1, 2, 3]])
    with pytest.raises(TypeError):
        vistrel.imread(42)
    assert os.listdir(tmp_path) == []


def test_a_nul_in_a_path_is_refused_as_open_refuses_it(tmp_path):
    # The system would take the name as ending at the NUL: another file than the one named,
    # past the check of its extension.
    a = picture(2, 2, seed=1)
    kept = tmp_path / "kept.png"
    vistrel.imwrite(kept, a)
    for path in [str(tmp_path / "victim\0.png"), os.fsencode(tmp_path / "victim\0.png")]:
        with pytest.raises(ValueError, match="embedded null byte"):
            vistrel.imwrite(path, a)
    for path in [str(kept) + "\0.bmp", os.fsencode(kept) + b"\0.bmp"]:
        with pytest.raises(ValueError, match="embedded null byte"):
            vistrel.imread(path)
    with pytest.raises(ValueError, match="embedded null byte"):
        vistrel.run(a, ["blend", "over", str(kept) + "\0.bmp", "1", "1"])
    assert os.listdir(tmp_path) == ["kept.png"]


def test_a_16_bit_picture_is_rounded_by_the_tools_rule(tmp_path):
    # The picture every front is tested with (tools/MakeSixteenBit.py): unfiltered RGBA rows.
    path = pathlib.Path(__file__).resolve().parents[2] / "tests" / "data" / "sixteen-bit.png"
    data = path.read_bytes()
    width, height = int.from_bytes(data[16:20], "big"), int.from_bytes(data[20:24], "big")
    at, idat = 8, b""
    while at < len(data):
        length = int.from_bytes(data[at:at + 4], "big")
        if data[at + 4:at + 8] == b"IDAT":
            idat += data[at + 8:at + 8 + length]
        at += 12 + length
    rows = np.frombuffer(zlib.decompress(idat), dtype=np.uint8)
    rows = rows.reshape(height, 1 + 8 * width)[:, 1:]
    samples = rows.copy().view(">u2").reshape(height, width, 4).astype(np.uint32)
    want = ((samples * 255 + 32767) // 65535).astype(np.uint8)
    assert (want != (samples >> 8)).any(), "the picture tells rounding from the high byte"
    # Its alpha channel comes too, by the same rule, and the tool keeps it.
    got = vistrel.imread(path)
    np.testing.assert_array_equal(got, want)
    run_tool(path, tmp_path / "tool.bmp", "xor", "0")
    np.testing.assert_array_equal(got, read_bmp(tmp_path / "tool.bmp"))
    np.testing.assert_array_equal(vistrel.imread(path, channels=3), want[:, :, :3])


def with_alpha(height, width, seed):
    """A picture of red, green, blue and alpha: transparent and opaque runs, and every
    level between."""
    rng = np.random.default_rng(seed)
    a = np.empty((height, width, 4), np.uint8)
    a[..., :3] = picture(height, width, seed=seed)
    rows, cols = np.indices((height, width))
    kind = (cols // 3 + rows // 2) % 3
    a[..., 3] = np.where(kind == 0, 0, np.where(kind == 1, 255,
                                                rng.integers(0, 256, (height, width))))
    return a


@pytest.mark.parametrize("name", ["p.png", "p.bmp"])
def test_four_channels_round_trip_exactly_as_the_tool_writes_them(tmp_path, name):
    a = with_alpha(7, 13, seed=5)
    vistrel.imwrite(tmp_path / name, a)
    got = vistrel.imread(tmp_path / name)
    assert got.shape == (7, 13, 4) and got.dtype == np.uint8
    np.testing.assert_array_equal(got, a)
    # The tool reads it with its alpha and writes the same bytes back.
    run_tool(tmp_path / name, tmp_path / f"tool-{name}", "xor", "0")
    assert (tmp_path / f"tool-{name}").read_bytes() == (tmp_path / name).read_bytes()
    # Three channels on request: the colours as stored.
    np.testing.assert_array_equal(vistrel.imread(tmp_path / name, channels=3), a[..., :3])


def test_four_channels_of_a_picture_without_alpha_and_opaque_alpha(tmp_path):
    a = picture(5, 6, seed=6)
    vistrel.imwrite(tmp_path / "rgb.png", a)
    four = vistrel.imread(tmp_path / "rgb.png", channels=4)
    np.testing.assert_array_equal(four[..., :3], a)
    assert (four[..., 3] == 255).all()
    assert vistrel.imread(tmp_path / "rgb.png").shape == (5, 6, 3)
    # Alpha of 255 throughout is written as the picture without it, in every format.
    for name in ["o.png", "o.bmp", "o.jpg"]:
        vistrel.imwrite(tmp_path / f"four-{name}", four)
        vistrel.imwrite(tmp_path / f"three-{name}", a)
        assert (tmp_path / f"four-{name}").read_bytes() == (tmp_path / f"three-{name}").read_bytes()
    # A strided four-channel view is read where it lies.
    view = np.zeros((5, 6, 4), np.uint8)[::-1, ::-1]
    view[...] = with_alpha(5, 6, seed=7)
    vistrel.imwrite(tmp_path / "view.png", view)
    np.testing.assert_array_equal(vistrel.imread(tmp_path / "view.png"), view)


@pytest.mark.parametrize("background", [(255, 255, 255), (16, 32, 240)])
def test_jpeg_composites_over_the_background_and_says_so(tmp_path, background):
    a = with_alpha(9, 11, seed=8)
    alpha = a[..., 3:].astype(np.uint32)
    under = np.array(background, np.uint32)
    flat = ((alpha * a[..., :3] + (255 - alpha) * under + 127) // 255).astype(np.uint8)
    vistrel.imwrite(tmp_path / "flat.jpg", flat)
    with pytest.warns(UserWarning) as said:
        if background == (255, 255, 255):
            vistrel.imwrite(tmp_path / "a.jpg", a)
        else:
            vistrel.imwrite(tmp_path / "a.jpg", a, background=background)
    assert [str(w.message) for w in said] == [
        f"{tmp_path / 'a.jpg'}: JPEG has no transparency: composited over "
        f"#{background[0]:02X}{background[1]:02X}{background[2]:02X}"]
    assert (tmp_path / "a.jpg").read_bytes() == (tmp_path / "flat.jpg").read_bytes()


def test_channels_and_backgrounds_refused(tmp_path):
    a = picture(2, 2, seed=1)
    vistrel.imwrite(tmp_path / "p.png", a)
    with pytest.raises(ValueError, match="channels is 3 or 4"):
        vistrel.imread(tmp_path / "p.png", channels=2)
    with pytest.raises(TypeError):
        vistrel.imread(tmp_path / "p.png", channels="4")
    for background, error in [((1, 2), TypeError), ((0, 0, 256), ValueError),
                              ((0, 0, -1), ValueError), ((0.5, 0, 0), ValueError)]:
        with pytest.raises(error):
            vistrel.imwrite(tmp_path / "q.png", a, background=background)
    assert not (tmp_path / "q.png").exists()
    with pytest.raises(ValueError, match="not \\(height, width, 3\\)"):
        vistrel.imwrite(tmp_path / "q.png", np.zeros((2, 2, 5), np.uint8))
