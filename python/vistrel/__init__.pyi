"""The TVistrel component's exact image operations on numpy arrays."""
# Written by vistrel._stubgen from the table of operations; do not edit by hand.

import os
from dataclasses import dataclass
from typing import Any, Literal, Mapping, Optional, Sequence, Union

import numpy
import numpy.typing

Picture = numpy.typing.NDArray[numpy.uint8]
Path = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
Chain = Union[str, Sequence[str]]

__version__: str

class Error(Exception):
    """A picture that cannot be read or written, or another refusal of the component."""

def run(a: Picture, chain: Chain, *, out: Optional[Picture] = None,
        pictures: Optional[Mapping[str, Picture]] = None) -> Picture: ...
def imread(path: Path, channels: Optional[Literal[3, 4]] = None) -> Picture: ...
def imwrite(path: Path, a: Picture, quality: int = 90,
            background: tuple[int, int, int] = (255, 255, 255)) -> None: ...
def vector_targets() -> list[str]: ...
def use_vector_target(name: str) -> None: ...
def set_worker_threads(n: int) -> None: ...
def worker_threads() -> int: ...
def release_memory() -> None: ...

@dataclass(frozen=True)
class BatchResult:
    input: str
    output: Optional[str]
    ok: bool
    error: Optional[str] = ...

def batch(inputs: Sequence[Path], out_dir: Path, chain: Chain, *, client: Any = None,
          overwrite: bool = False, quality: int = 90, jobs: Optional[int] = None,
          progress: Optional[bool] = None) -> list[BatchResult]: ...

def add(a: Picture, amount: int, *, out: Optional[Picture] = None) -> Picture:
    """every channel c becomes c + N, saturated at 0 and 255.

    The chain's ``add N``.

    Arguments:
        a: the picture, an array of shape (height, width, 3) or (height, width, 4) and dtype uint8 (red, green, blue and alpha; any strides); it is not changed unless it is out
            (on four channels, alpha is left as it is)
        amount: the amount, an integer from -32768 to 32767 (N in the chain)
        out: an array of a's shape for the result, which may be a itself; by default a new one

    Returns the result: out, or a new array.

    Raises ValueError for an argument outside its range, TypeError for one of another type.

    Example::

        import vistrel
        a = vistrel.imread("photo.png")
        r = vistrel.add(a, 20)
    """

def subtract(a: Picture, amount: int, *, out: Optional[Picture] = None) -> Picture:
    """c - N, saturated at 0 and 255.

    The chain's ``subtract N``.

    Arguments:
        a: the picture, an array of shape (height, width, 3) or (height, width, 4) and dtype uint8 (red, green, blue and alpha; any strides); it is not changed unless it is out
            (on four channels, alpha is left as it is)
        amount: the amount, an integer from -32768 to 32767 (N in the chain)
        out: an array of a's shape for the result, which may be a itself; by default a new one

    Returns the result: out, or a new array.

    Raises ValueError for an argument outside its range, TypeError for one of another type.

    Example::

        import vistrel
        a = vistrel.imread("photo.png")
        r = vistrel.subtract(a, 20)
    """

def subtract_from(a: Picture, amount: int, *, out: Optional[Picture] = None) -> Picture:
    """N - c, saturated at 0 and 255 (255 gives the negative).

    The chain's ``subtract-from N``.

    Arguments:
        a: the picture, an array of shape (height, width, 3) or (height, width, 4) and dtype uint8 (red, green, blue and alpha; any strides); it is not changed unless it is out
            (on four channels, alpha is left as it is)
        amount: the amount, an integer from -32768 to 32767 (N in the chain)
        out: an array of a's shape for the result, which may be a itself; by default a new one

    Returns the result: out, or a new array.

    Raises ValueError for an argument outside its range, TypeError for one of another type.

    Example::

        import vistrel
        a = vistrel.imread("photo.png")
        r = vistrel.subtract_from(a, 255)
    """

def multiply(a: Picture, factor: float, *, out: Optional[Picture] = None) -> Picture:
    """c x F rounded to nearest, ties to even, saturated at 0 and 255.

    The chain's ``multiply F``.

    Arguments:
        a: the picture, an array of shape (height, width, 3) or (height, width, 4) and dtype uint8 (red, green, blue and alpha; any strides); it is not changed unless it is out
            (on four channels, alpha is left as it is)
        factor: the factor, any finite number (F in the chain)
        out: an array of a's shape for the result, which may be a itself; by default a new one

    Returns the result: out, or a new array.

    Raises ValueError for an argument outside its range, TypeError for one of another type.

    Example::

        import vistrel
        a = vistrel.imread("photo.png")
        r = vistrel.multiply(a, 1.5)
    """

def square(a: Picture, *, out: Optional[Picture] = None) -> Picture:
    """c x c, saturated at 255.

    The chain's ``square``.

    Arguments:
        a: the picture, an array of shape (height, width, 3) or (height, width, 4) and dtype uint8 (red, green, blue and alpha; any strides); it is not changed unless it is out
            (on four channels, alpha is left as it is)
        out: an array of a's shape for the result, which may be a itself; by default a new one

    Returns the result: out, or a new array.

    Raises ValueError for an argument outside its range, TypeError for one of another type.

    Example::

        import vistrel
        a = vistrel.imread("photo.png")
        r = vistrel.square(a)
    """

def bitwise_and(a: Picture, mask: int, *, out: Optional[Picture] = None) -> Picture:
    """c AND M: keeps the bits set in M.

    The chain's ``and M``.

    Arguments:
        a: the picture, an array of shape (height, width, 3) or (height, width, 4) and dtype uint8 (red, green, blue and alpha; any strides); it is not changed unless it is out
            (on four channels, alpha is left as it is)
        mask: the mask, an integer from 0 to 255 (M in the chain)
        out: an array of a's shape for the result, which may be a itself; by default a new one

    Returns the result: out, or a new array.

    Raises ValueError for an argument outside its range, TypeError for one of another type.

    Example::

        import vistrel
        a = vistrel.imread("photo.png")
        r = vistrel.bitwise_and(a, 0xF0)
    """

def bitwise_or(a: Picture, mask: int, *, out: Optional[Picture] = None) -> Picture:
    """c OR M: sets the bits set in M.

    The chain's ``or M``.

    Arguments:
        a: the picture, an array of shape (height, width, 3) or (height, width, 4) and dtype uint8 (red, green, blue and alpha; any strides); it is not changed unless it is out
            (on four channels, alpha is left as it is)
        mask: the mask, an integer from 0 to 255 (M in the chain)
        out: an array of a's shape for the result, which may be a itself; by default a new one

    Returns the result: out, or a new array.

    Raises ValueError for an argument outside its range, TypeError for one of another type.

    Example::

        import vistrel
        a = vistrel.imread("photo.png")
        r = vistrel.bitwise_or(a, 0x0F)
    """

def bitwise_xor(a: Picture, mask: int, *, out: Optional[Picture] = None) -> Picture:
    """c XOR M: flips the bits set in M (255 gives the negative).

    The chain's ``xor M``.

    Arguments:
        a: the picture, an array of shape (height, width, 3) or (height, width, 4) and dtype uint8 (red, green, blue and alpha; any strides); it is not changed unless it is out
            (on four channels, alpha is left as it is)
        mask: the mask, an integer from 0 to 255 (M in the chain)
        out: an array of a's shape for the result, which may be a itself; by default a new one

    Returns the result: out, or a new array.

    Raises ValueError for an argument outside its range, TypeError for one of another type.

    Example::

        import vistrel
        a = vistrel.imread("photo.png")
        r = vistrel.bitwise_xor(a, 255)
    """

def bitwise_not(a: Picture, *, out: Optional[Picture] = None) -> Picture:
    """255 - c, the negative.

    The chain's ``not``.

    Arguments:
        a: the picture, an array of shape (height, width, 3) or (height, width, 4) and dtype uint8 (red, green, blue and alpha; any strides); it is not changed unless it is out
            (on four channels, alpha is left as it is)
        out: an array of a's shape for the result, which may be a itself; by default a new one

    Returns the result: out, or a new array.

    Raises ValueError for an argument outside its range, TypeError for one of another type.

    Example::

        import vistrel
        a = vistrel.imread("photo.png")
        r = vistrel.bitwise_not(a)
    """

def shift_left(a: Picture, count: int, *, out: Optional[Picture] = None) -> Picture:
    """c shifted left by N mod 32 places, its low 8 bits kept.

    The chain's ``shl N``.

    Arguments:
        a: the picture, an array of shape (height, width, 3) or (height, width, 4) and dtype uint8 (red, green, blue and alpha; any strides); it is not changed unless it is out
            (on four channels, alpha is left as it is)
        count: the places, taken mod 32, an integer from 0 to 255 (N in the chain)
        out: an array of a's shape for the result, which may be a itself; by default a new one

    Returns the result: out, or a new array.

    Raises ValueError for an argument outside its range, TypeError for one of another type.

    Example::

        import vistrel
        a = vistrel.imread("photo.png")
        r = vistrel.shift_left(a, 1)
    """

def shift_right(a: Picture, count: int, *, out: Optional[Picture] = None) -> Picture:
    """c shifted right by N mod 32 places.

    The chain's ``shr N``.

    Arguments:
        a: the picture, an array of shape (height, width, 3) or (height, width, 4) and dtype uint8 (red, green, blue and alpha; any strides); it is not changed unless it is out
            (on four channels, alpha is left as it is)
        count: the places, taken mod 32, an integer from 0 to 255 (N in the chain)
        out: an array of a's shape for the result, which may be a itself; by default a new one

    Returns the result: out, or a new array.

    Raises ValueError for an argument outside its range, TypeError for one of another type.

    Example::

        import vistrel
        a = vistrel.imread("photo.png")
        r = vistrel.shift_right(a, 2)
    """

def mirror(a: Picture, kind: Literal['vertical', 'horizontal', 'both'], *, out: Optional[Picture] = None) -> Picture:
    """flips the picture upside down, left to right, or both.

    The chain's ``mirror KIND``.

    Arguments:
        a: the picture, an array of shape (height, width, 3) or (height, width, 4) and dtype uint8 (red, green, blue and alpha; any strides); it is not changed unless it is out
            (on four channels, alpha moves with its pixel (pixels are chosen by their colours))
        kind: the direction: vertical, horizontal or both (KIND in the chain)
        out: an array of a's shape for the result, which may be a itself; by default a new one

    Returns the result: out, or a new array.

    Raises ValueError for an argument outside its range, TypeError for one of another type.

    Example::

        import vistrel
        a = vistrel.imread("photo.png")
        r = vistrel.mirror(a, "horizontal")
    """

def erode(a: Picture, passes: int, *, out: Optional[Picture] = None) -> Picture:
    """N passes of 3 x 3 colour erosion, whole pixels chosen by majority.

    The chain's ``erode N``.

    Arguments:
        a: the picture, an array of shape (height, width, 3) or (height, width, 4) and dtype uint8 (red, green, blue and alpha; any strides); it is not changed unless it is out
            (on four channels, alpha moves with its pixel (pixels are chosen by their colours))
        passes: the passes, an integer from 0 to 1000 (N in the chain)
        out: an array of a's shape for the result, which may be a itself; by default a new one

    Returns the result: out, or a new array.

    Raises ValueError for an argument outside its range, TypeError for one of another type.

    Example::

        import vistrel
        a = vistrel.imread("photo.png")
        r = vistrel.erode(a, 1)
    """

def dilate(a: Picture, passes: int, *, out: Optional[Picture] = None) -> Picture:
    """N passes of 3 x 3 colour dilation.

    The chain's ``dilate N``.

    Arguments:
        a: the picture, an array of shape (height, width, 3) or (height, width, 4) and dtype uint8 (red, green, blue and alpha; any strides); it is not changed unless it is out
            (on four channels, alpha moves with its pixel (pixels are chosen by their colours))
        passes: the passes, an integer from 0 to 1000 (N in the chain)
        out: an array of a's shape for the result, which may be a itself; by default a new one

    Returns the result: out, or a new array.

    Raises ValueError for an argument outside its range, TypeError for one of another type.

    Example::

        import vistrel
        a = vistrel.imread("photo.png")
        r = vistrel.dilate(a, 2)
    """

def opening(a: Picture, passes: int, *, out: Optional[Picture] = None) -> Picture:
    """erode N, then dilate N.

    The chain's ``opening N``.

    Arguments:
        a: the picture, an array of shape (height, width, 3) or (height, width, 4) and dtype uint8 (red, green, blue and alpha; any strides); it is not changed unless it is out
            (on four channels, alpha moves with its pixel (pixels are chosen by their colours))
        passes: the passes, an integer from 0 to 1000 (N in the chain)
        out: an array of a's shape for the result, which may be a itself; by default a new one

    Returns the result: out, or a new array.

    Raises ValueError for an argument outside its range, TypeError for one of another type.

    Example::

        import vistrel
        a = vistrel.imread("photo.png")
        r = vistrel.opening(a, 1)
    """

def closing(a: Picture, passes: int, *, out: Optional[Picture] = None) -> Picture:
    """dilate N, then erode N.

    The chain's ``closing N``.

    Arguments:
        a: the picture, an array of shape (height, width, 3) or (height, width, 4) and dtype uint8 (red, green, blue and alpha; any strides); it is not changed unless it is out
            (on four channels, alpha moves with its pixel (pixels are chosen by their colours))
        passes: the passes, an integer from 0 to 1000 (N in the chain)
        out: an array of a's shape for the result, which may be a itself; by default a new one

    Returns the result: out, or a new array.

    Raises ValueError for an argument outside its range, TypeError for one of another type.

    Example::

        import vistrel
        a = vistrel.imread("photo.png")
        r = vistrel.closing(a, 1)
    """

def blend(a: Picture, second: Picture, operator: Literal['over', 'in', 'out', 'atop', 'xor', 'plus'], alpha1: float, alpha2: float, premultiplied: bool = False, *, out: Optional[Picture] = None) -> Picture:
    """Porter-Duff compositing of the picture (opacity ALPHA1) over SECOND (opacity ALPHA2).

    The chain's ``blend OPERATOR SECOND ALPHA1 ALPHA2``.
    With premultiplied=True, ``blend-premultiplied OPERATOR SECOND ALPHA1 ALPHA2``: as blend, both pictures' colours already multiplied by their opacity.

    Arguments:
        a: the picture, an array of shape (height, width, 3) or (height, width, 4) and dtype uint8 (red, green, blue and alpha; any strides); it is not changed unless it is out
            (on four channels, each pixel's opacity is its alpha / 255 times its picture's, and the result's alpha is the operator's)
        second: the picture behind, an array of a's shape (SECOND in the chain)
        operator: the Porter-Duff operator: over, in, out, atop, xor or plus (OPERATOR in the chain)
        alpha1: the picture's opacity, a number from 0 to 1 (ALPHA1 in the chain)
        alpha2: the second picture's opacity, a number from 0 to 1 (ALPHA2 in the chain)
        premultiplied: whether the colours already carry their opacity
        out: an array of a's shape for the result, which may be a itself; by default a new one

    Returns the result: out, or a new array.

    Raises ValueError for an argument outside its range, TypeError for one of another type.

    Example::

        import vistrel
        a = vistrel.imread("photo.png")
        b = vistrel.imread("back.png")
        r = vistrel.blend(a, b, "over", 0.7, 1)
        r = vistrel.blend(a, b, "plus", 1, 1, premultiplied=True)
    """
