"""The TVistrel component's exact image operations on numpy arrays.

A picture is a numpy array of shape (height, width, 3) and dtype uint8: red, green and
blue, the top row first, as Pillow, imageio and matplotlib give them; any strides. A fourth
channel, alpha, is carried: left by the operations of each channel, moved with its pixel by
the mirror and the morphology, and each pixel's opacity in blend. Every
operation returns a new array, or writes into ``out`` (which may be the input itself), and
gives the same bytes as the component and the ``vistrel`` tool::

    import vistrel
    a = vistrel.imread("photo.png")
    b = vistrel.run(a, "add 20 multiply 1.1 erode 1")
    vistrel.imwrite("out.png", b)

The operations release the interpreter's lock while they work, so threads working on
separate arrays share the cores. ``batch`` runs a chain over many files, on the local cores
or on a Dask cluster.
"""

import os as _os
import warnings as _warnings

from . import _table
from . import _vistrel
from ._vistrel import Error

__version__ = _vistrel.VERSION

_apply = _vistrel.apply


def _make_operations():
    made = {}
    for f in _table.functions():
        space = {"_apply": _apply}
        exec(_table.source(f), space)
        function = space[f.name]
        function.__doc__ = _table.docstring(f)
        function.__module__ = __name__
        function.__qualname__ = f.name
        made[f.name] = function
    return made


_OPERATIONS = _make_operations()
globals().update(_OPERATIONS)


def run(a, chain, *, out=None, pictures=None):
    """Runs a chain of operations, in the tool's syntax, on one copy of the picture.

    Arguments:
        a: the picture, an array of shape (height, width, 3) or (height, width, 4) and dtype
            uint8
        chain: the operations and their arguments as the tool reads them, one str
            ("add 20 multiply 1.1 erode 1"; quotes keep blanks inside one word) or a
            sequence of its words
        out: an array of a's shape for the result, which may be a itself; by default a new
            one
        pictures: names of the chain's second pictures (blend's SECOND) and their arrays;
            any other name is a picture file, read as imread reads it

    Returns the result: out, or a new array.

    Raises ValueError for a chain that cannot be read (the tool's message), OSError and
    vistrel.Error for a second picture's file.

    Example::

        import vistrel
        a = vistrel.imread("photo.png")
        b = vistrel.run(a, "add 20 multiply 1.1 erode 1")
        c = vistrel.run(a, "blend over back 0.7 1", pictures={"back": b})
    """
    return _vistrel.run(a, chain, out, pictures)


def _path(path):
    # str, bytes and os.PathLike, as the os module takes them.
    return _os.fsencode(_os.fspath(path)), path


def imread(path, channels=None):
    """Reads a picture file: BMP, PNG or JPEG, by its contents, whatever its name says.

    Returns an array of dtype uint8, the top row first: of shape (height, width, 3), red,
    green and blue, for a picture without alpha, and (height, width, 4), red, green, blue and
    alpha (0 transparent to 255 opaque, the colours not multiplied by it), for one with alpha:
    a PNG with an alpha channel or a tRNS chunk, a 32-bit BMP with an alpha mask.
    channels=3 asks for the colours alone whatever the file has (its alpha dropped, the
    colours as stored), channels=4 for four channels always (alpha 255 where the file has
    none). 16-bit channels, alpha too, are rounded to 8 bits.

    Raises FileNotFoundError, PermissionError, IsADirectoryError or another OSError (with
    errno and filename) when the file cannot be read, vistrel.Error with the reader's
    message when it is no picture it can read, ValueError for a path with a NUL in it or
    channels other than None, 3 and 4.

    Example::

        a = vistrel.imread("photo.jpg")
        a.shape  # (480, 640, 3)
        logo = vistrel.imread("logo.png")
        logo.shape  # (64, 64, 4)
    """
    if channels is not None and (isinstance(channels, bool) or not isinstance(channels, int)):
        raise TypeError(f"channels must be None, 3 or 4, not {type(channels).__name__}")
    encoded, shown = _path(path)
    return _vistrel.imread(encoded, shown, 0 if channels is None else channels)


def _colour(background):
    # (red, green, blue), each 0 to 255, as 0xRRGGBB.
    try:
        red, green, blue = background
    except (TypeError, ValueError):
        raise TypeError(
            f"background must be (red, green, blue), not {background!r}") from None
    value = 0
    for part in (red, green, blue):
        if isinstance(part, bool) or not isinstance(part, int) or not 0 <= part <= 255:
            raise ValueError(f"background has {part!r}: each of red, green, blue is 0 to 255")
        value = value << 8 | part
    return value


def imwrite(path, a, quality=90, background=(255, 255, 255)):
    """Writes the picture to a file of the format its extension names: .bmp, .png (lossless)
    or .jpg and .jpeg (at quality, 1 to 100), in any case.

    a has shape (height, width, 3), red, green and blue, or (height, width, 4) with alpha
    after them. Where some alpha is below 255, PNG and BMP files keep it (8-bit RGBA; 32-bit
    BMP with an alpha mask); a JPEG file, which has none, gets the picture composited over
    background, (red, green, blue), white unless given, and a UserWarning says so. Alpha of
    255 throughout is written as the same picture without alpha would be.

    The picture goes to a new file beside path, renamed over it once it is complete: on a
    failure an existing file is left as it was and nothing else is left behind.

    Raises ValueError for another extension or quality or a path with a NUL in it, OSError
    subclasses (with errno and filename) when the file cannot be written.

    Example::

        vistrel.imwrite("out.jpg", a, quality=85)
        vistrel.imwrite("logo.jpg", logo, background=(16, 32, 48))
    """
    if isinstance(quality, bool) or not isinstance(quality, int):
        raise TypeError(f"quality must be an integer, not {type(quality).__name__}")
    if not 1 <= quality <= 100:
        raise ValueError(f"quality is 1 to 100, not {quality}")
    colour = _colour(background)
    encoded, shown = _path(path)
    if _vistrel.imwrite(encoded, shown, a, quality, colour):
        _warnings.warn(
            f"{shown}: JPEG has no transparency: composited over #{colour:06X}",
            UserWarning, stacklevel=2)


def vector_targets():
    """The instruction sets the operations can run on this processor, best first, always
    ending with "scalar". Every one gives the same bytes.

    Example::

        vistrel.vector_targets()  # ['AVX2', 'SSE4', 'SSSE3', 'scalar']
    """
    return _vistrel.vector_targets()


def use_vector_target(name):
    """Makes every later operation in the process run on the target name, one of
    vector_targets(); another name raises ValueError and changes nothing. It waits for the
    operations already running on other threads to end; those that come later wait for it.

    Example::

        vistrel.use_vector_target("scalar")
    """
    if not isinstance(name, str):
        raise TypeError(f"name must be a str, not {type(name).__name__}")
    _vistrel.use_vector_target(name)


def set_worker_threads(n):
    """Lets each later operation on a large picture split its rows over n threads (1 to
    1024; 1, the default, keeps it on the calling thread). The bytes are the same for every
    count. It waits for the operations already running on other threads to end; those that
    come later wait for it.

    Example::

        vistrel.set_worker_threads(4)
    """
    if isinstance(n, bool) or not isinstance(n, int):
        raise TypeError(f"n must be an integer, not {type(n).__name__}")
    if not 1 <= n <= 1024:
        raise ValueError(f"n is 1 to 1024, not {n}")
    _vistrel.set_worker_threads(n)


def worker_threads():
    """The count set_worker_threads() set; 1 by default.

    Example::

        vistrel.worker_threads()  # 1
    """
    return _vistrel.worker_threads()


def release_memory():
    """Gives back the memory kept between calls to spare fresh pages: the blocks of every
    thread, the pictures of results that have gone, and this thread's copies of the last
    picture it worked on. Each thread keeps at most 128 MiB of blocks, and no copy of a
    larger picture; other threads' copies go as their thread ends. The bytes of later
    results are the same.

    Example::

        vistrel.release_memory()
    """
    _vistrel.release_memory()


from ._batch import BatchResult, batch  # noqa: E402

__all__ = sorted(list(_OPERATIONS) + [
    "Error", "run", "imread", "imwrite", "vector_targets", "use_vector_target",
    "set_worker_threads", "worker_threads", "release_memory", "batch", "BatchResult", "__version__"])
