"""Writes the package's type stub, and the operations' part of its reference, from the
table of operations.

    python3 -m vistrel._stubgen > python/vistrel/__init__.pyi
    python3 -m vistrel._stubgen --docs    # the part of docs/python.md between its markers
    python3 -m vistrel._stubgen --write ROOT   # both, into the source tree at ROOT

Both are committed, so that editors and readers find them without building anything; a test
checks that they are still what the table gives.
"""

import sys
from pathlib import Path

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
'''


def render_docs():
    """The operations' reference in Markdown: one section per function."""
    parts = []
    for f in _table.functions():
        e = f.entry
        params = ", ".join(p for p in _table._parameters(f, False))
        parts.append(f"### `{f.name}({params})`\n\n")
        parts.append(f"{e.help}. The chain's `{e.synopsis}`.")
        if f.flag is not None:
            parts.append(f" With `{f.flag}=True`, `{f.flagged.synopsis}`: {f.flagged.help}.")
        parts.append(f" On four channels, {_table.alpha_note(f)}.")
        parts.append("\n\n| argument | chain | accepts |\n|---|---|---|\n")
        for arg in f.order:
            parts.append(f"| `{arg['key']}` | {arg['name']} | {_table._describe(arg)} |\n")
        parts.append("\n```python\n")
        parts.append("\n".join(_table.python_example(f, e)) + "\n")
        if f.flagged is not None:
            parts.append("\n".join(_table.python_example(f, f.flagged, read=False)) + "\n")
        parts.append("```\n\n")
    return "".join(parts)


def render():
    parts = [_HEAD]
    for f in _table.functions():
        parts.append("\n" + _table.stub(f))
    return "".join(parts)


DOCS_START = "<!-- operations: python3 -m vistrel._stubgen --docs -->\n\n"
DOCS_END = "<!-- end operations -->"


def write(root):
    """Rewrites the stub and the reference's operations in the source tree at root."""
    root = Path(root)
    (root / "python" / "vistrel" / "__init__.pyi").write_text(render(), encoding="utf-8")
    page = root / "docs" / "python.md"
    text = page.read_text(encoding="utf-8")
    head, rest = text.split(DOCS_START, 1)
    _, tail = rest.split(DOCS_END, 1)
    page.write_text(head + DOCS_START + render_docs() + DOCS_END + tail, encoding="utf-8")


if __name__ == "__main__":
    if sys.argv[1:2] == ["--write"] and len(sys.argv) == 3:
        write(sys.argv[2])
    else:
        sys.stdout.write(render_docs() if sys.argv[1:] == ["--docs"] else render())
