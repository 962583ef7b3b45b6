"""The package's functions as the component's table of operations describes them.

Every operation function (its name, keywords, order of arguments, docstring and the stub
that editors read) is derived here from the table the extension module hands over, so a new
operation reaches Python with its table entry alone.
"""

import keyword
from dataclasses import dataclass, field
from typing import List, Optional

from . import _vistrel

# How an argument's type reads in a signature, a stub and a docstring.
_PY_TYPES = {"int16": "int", "byte": "int", "int32": "int", "single": "float",
             "choice": "str", "picture": "numpy.ndarray"}


@dataclass
class Entry:
    """One row of the table, as the extension module gives it."""
    index: int
    name: str
    python_name: str
    python_flag: Optional[str]
    help: str
    example: str
    synopsis: str
    arguments: list
    point: bool


@dataclass
class Function:
    """A function of the package: one entry of the table, and those that are its flags."""
    name: str
    entry: Entry
    # The keyword that selects the second entry, and that entry: blend's premultiplied.
    flag: Optional[str] = None
    flagged: Optional[Entry] = None
    # The arguments in the function's order: the second pictures first, after the picture
    # itself, as numpy users write them; then the others in the table's order.
    order: List[dict] = field(default_factory=list)


def entries():
    return [Entry(index=i, **row) for i, row in enumerate(_vistrel.operations())]


def functions():
    """The package's operation functions, in the table's order."""
    rows = entries()
    result = []
    for e in rows:
        if e.python_flag is not None:
            continue
        f = Function(name=e.python_name, entry=e)
        flags = [o for o in rows if o.python_flag is not None and o.python_name == e.python_name]
        if len(flags) > 1:
            raise RuntimeError(f"{e.python_name} has more than one flag in the table")
        if flags:
            f.flag, f.flagged = flags[0].python_flag, flags[0]
        f.order = ([a for a in e.arguments if a["type"] == "picture"] +
                   [a for a in e.arguments if a["type"] != "picture"])
        for name in [f.name, f.flag] + [a["key"] for a in e.arguments]:
            if name is not None and (not name.isidentifier() or keyword.iskeyword(name)):
                raise RuntimeError(f"the table's name {name!r} is no Python identifier")
        result.append(f)
    return result


def _literal(arg, word):
    if arg["type"] == "picture":
        return "b"
    if arg["type"] == "choice":
        return f'"{word}"'
    return word


def python_example(f, entry, read=True):
    """The entry's example chain in Python spelling, with the picture a and a second b
    (read from the example's file when read)."""
    words = entry.example.split()[1:]
    given = dict(zip((a["key"] for a in entry.arguments), words))
    values = [_literal(a, given[a["key"]]) for a in f.order]
    if f.flag is not None and entry is f.flagged:
        values.append(f"{f.flag}=True")
    lines = []
    for a in f.order:
        if a["type"] == "picture" and read:
            lines.append(f'b = vistrel.imread("{given[a["key"]]}")')
    lines.append(f"r = vistrel.{f.name}({', '.join(['a'] + values)})")
    return lines


def _describe(arg):
    kind = _PY_TYPES[arg["type"]]
    if arg["type"] == "choice":
        return f"{arg['meaning']}: {arg['range']}"
    if arg["type"] == "picture":
        return f"{arg['meaning']}, an array of a's shape"
    if arg["range"] == "a decimal number":
        return f"{arg['meaning']}, any finite number"
    kind = "an integer" if kind == "int" else "a number"
    return f"{arg['meaning']}, {kind} from {arg['range']}"


def alpha_note(f):
    """What the function does with a fourth channel, alpha."""
    if f.entry.point:
        return "alpha is left as it is"
    if any(a["type"] == "picture" for a in f.entry.arguments):
        return ("each pixel's opacity is its alpha / 255 times its picture's, and the "
                "result's alpha is the operator's")
    return "alpha moves with its pixel (pixels are chosen by their colours)"


def docstring(f):
    e = f.entry
    lines = [f"{e.help}.", ""]
    lines.append(f"The chain's ``{e.synopsis}``.")
    if f.flag is not None:
        lines.append(f"With {f.flag}=True, ``{f.flagged.synopsis}``: {f.flagged.help}.")
    lines.append("")
    lines.append("Arguments:")
    lines.append("    a: the picture, an array of shape (height, width, 3) or (height, width, "
                 "4) and dtype uint8 (red, green, blue and alpha; any strides); it is not "
                 "changed unless it is out")
    lines.append("        (on four channels, " + alpha_note(f) + ")")
    for arg in f.order:
        lines.append(f"    {arg['key']}: {_describe(arg)} ({arg['name']} in the chain)")
    if f.flag is not None:
        lines.append(f"    {f.flag}: whether the colours already carry their opacity")
    lines.append("    out: an array of a's shape for the result, which may be a itself; "
                 "by default a new one")
    lines.append("")
    lines.append("Returns the result: out, or a new array.")
    lines.append("")
    lines.append("Raises ValueError for an argument outside its range, TypeError for one "
                 "of another type.")
    lines.append("")
    lines.append("Example::")
    lines.append("")
    lines.append("    import vistrel")
    lines.append('    a = vistrel.imread("photo.png")')
    lines += ["    " + line for line in python_example(f, e)]
    if f.flagged is not None:
        lines += ["    " + line for line in python_example(f, f.flagged, read=False)]
    return "\n".join(lines) + "\n"


def _parameters(f, annotated):
    def typed(name, kind, default=None):
        text = f"{name}: {kind}" if annotated else name
        if default is not None:
            text += f" = {default}" if annotated else f"={default}"
        return text

    params = [typed("a", "Picture")]
    for arg in f.order:
        if arg["type"] == "choice":
            kind = "Literal[" + ", ".join(repr(c) for c in arg["choices"]) + "]"
        elif arg["type"] == "picture":
            kind = "Picture"
        else:
            kind = _PY_TYPES[arg["type"]]
        params.append(typed(arg["key"], kind))
    if f.flag is not None:
        params.append(typed(f.flag, "bool", "False"))
    params += ["*", typed("out", "Optional[Picture]", "None")]
    return params


def source(f):
    """The function's Python source: the arguments put back in the table's order."""
    table_order = ", ".join(a["key"] for a in f.entry.arguments)
    args = f"({table_order},)" if f.entry.arguments else "()"
    index = str(f.entry.index)
    if f.flag is not None:
        index = f"({f.flagged.index} if {f.flag} else {f.entry.index})"
    return (f"def {f.name}({', '.join(_parameters(f, False))}):\n"
            f"    return _apply({index}, a, {args}, out)\n")


def stub(f):
    text = "".join(("    " + line if line else "") + "\n" for line in docstring(f).splitlines())
    return (f"def {f.name}({', '.join(_parameters(f, True))}) -> Picture:\n"
            f'    """{text.lstrip()}    """\n')
