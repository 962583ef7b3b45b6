"""Writes the package's type stub from the table of operations.

    python3 -m vistrel._stubgen > python/vistrel/__init__.pyi

The stub is committed so that editors find it without building anything; a test checks that
it is still what the table gives.
"""

import sys

from . import _table

_HEAD = '''"""The TVistrel component's exact image operations on numpy arrays."""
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
def imread(path: Path) -> Picture: ...
def imwrite(path: Path, a: Picture, quality: int = 90) -> None: ...
def vector_targets() -> list[str]: ...
def use_vector_target(name: str) -> None: ...
def set_worker_threads(n: int) -> None: ...
def worker_threads() -> int: ...

@dataclass(frozen=True)
class BatchResult:
    input: str
    output: Optional[str]
    ok: bool
    error: Optional[str] = ...

def batch(inputs: Sequence[Path], out_dir: Path, chain: Chain, *, client: Any = None,
          overwrite: bool = False, quality: int = 90, jobs: Optional[int] = None,
          progress: Optional[bool] = None) -> list[BatchResult]: ...
'''


def render():
    parts = [_HEAD]
    for f in _table.functions():
        parts.append("\n" + _table.stub(f))
    return "".join(parts)


if __name__ == "__main__":
    sys.stdout.write(render())
