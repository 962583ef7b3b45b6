"""What a caller can pass: arrays that are no picture, arguments out of the table's ranges
or of another type, outputs that cannot take the result. Each is refused with the right
exception, naming what was given, and nothing is written; nothing crashes."""

import locale
import math
import os
import shlex
import subprocess
import sys
import threading

import numpy as np
import pytest

import vistrel
from vistrel import _table

from conftest import picture, run_tool

A = picture(4, 5, seed=1)


@pytest.mark.parametrize("given, error, words", [
    ([[[1, 2, 3]]], TypeError, "not list"),
    (np.zeros((4, 5, 3), np.float32), TypeError, "dtype float32"),
    (np.zeros((4, 5, 3), np.int8), TypeError, "dtype int8"),
    (np.zeros((4, 5, 3), np.uint16), TypeError, "dtype uint16"),
    # Four channels are a picture (alpha last); two and five are none.
    (np.zeros((4, 5, 5), np.uint8), ValueError, "shape (4, 5, 5)"),
    (np.zeros((4, 5, 2), np.uint8), ValueError, "shape (4, 5, 2)"),
    (np.zeros((4, 5), np.uint8), ValueError, "shape (4, 5)"),
    (np.zeros((15,), np.uint8), ValueError, "shape (15,)"),
    (np.zeros((0, 5, 3), np.uint8), ValueError, "shape (0, 5, 3)"),
    (np.zeros((4, 0, 3), np.uint8), ValueError, "shape (4, 0, 3)"),
    (np.zeros((0, 0, 3), np.uint8), ValueError, "shape (0, 0, 3)"),
    (np.zeros((2, 3, 3, 1), np.uint8), ValueError, "shape (2, 3, 3, 1)"),
])
def test_what_is_no_picture_is_refused(given, error, words):
    for call in [lambda: vistrel.add(given, 1), lambda: vistrel.run(given, "not"),
                 lambda: vistrel.blend(A, given, "over", 1, 1),
                 lambda: vistrel.add(A, 1, out=given)]:
        with pytest.raises(error, match=None) as raised:
            call()
        assert words in str(raised.value)


def test_a_picture_too_large_is_refused_before_memory_is_taken():
    # A broadcast view claims 2^31 pixels over three bytes.
    huge = np.broadcast_to(np.zeros(3, np.uint8), (1 << 16, 1 << 15, 3))
    with pytest.raises(ValueError, match="more than"):
        vistrel.bitwise_not(huge)


def test_an_output_that_cannot_take_the_result_is_refused_untouched():
    frozen = np.zeros_like(A)
    frozen.flags.writeable = False
    with pytest.raises(ValueError, match="out is read-only"):
        vistrel.add(A, 1, out=frozen)
    with pytest.raises(ValueError, match="read-only"):
        vistrel.add(frozen, 1, out=frozen)
    other = np.full((5, 4, 3), 7, np.uint8)
    with pytest.raises(ValueError, match=r"out has shape \(5, 4, 3\)"):
        vistrel.mirror(A, "both", out=other)
    assert (other == 7).all()


def test_an_output_whose_pixels_share_bytes_is_refused_untouched():
    # Written once per pixel that reaches them, shared bytes would hold no one result: a
    # row repeated by a stride of 0 took "add 1" once per row.
    base = np.zeros((1, 5, 3), np.uint8)
    for strides in [(0, 3, 1), (3, 3, 1), (1, 1, 1), (15, 2, 1)]:
        out = np.lib.stride_tricks.as_strided(base, (4, 5, 3), strides)
        assert out.flags.writeable
        for call in [lambda: vistrel.add(out, 1, out=out),
                     lambda: vistrel.run(np.zeros((4, 5, 3), np.uint8), "add 1 erode 0",
                                         out=out)]:
            with pytest.raises(ValueError, match="share bytes"):
                call()
        assert (base == 0).all(), strides
    # Read, such a picture is any other: a broadcast row.
    row = picture(1, 5, seed=4)
    np.testing.assert_array_equal(vistrel.add(np.broadcast_to(row, (4, 5, 3)), 1),
                                  vistrel.add(np.repeat(row, 4, axis=0), 1))
    # The layouts numpy makes, and their slices, have bytes of their own.
    a = np.zeros((4, 5, 3), np.uint8)
    for out in [a, a[::-1, ::2], np.asfortranarray(a), a.transpose(1, 0, 2)[:4, :4]]:
        shape = out.shape
        vistrel.add(np.zeros(shape, np.uint8), 1, out=out)
        assert (out == 1).all()


def test_an_alpha_is_taken_as_the_single_the_component_is_given():
    # A double a hair above 1 is the single 1, in a chain and as a number alike.
    b = picture(4, 5, seed=2)
    near_one = 0.1 * 3 / 0.3
    assert near_one > 1
    np.testing.assert_array_equal(vistrel.blend(A, b, "over", near_one, 1),
                                  vistrel.run(A, f"blend over b {near_one!r} 1",
                                              pictures={"b": b}))
    np.testing.assert_array_equal(vistrel.blend(A, b, "over", near_one, 1),
                                  vistrel.blend(A, b, "over", 1, 1))


def _bad_values(arg):
    """(value, error) that the argument refuses: beyond both ends, of another type."""
    if arg["type"] == "picture":
        return [(np.zeros((4, 6, 3), np.uint8), ValueError), ("back.png", TypeError)]
    if arg["type"] == "choice":
        return [("sideways", ValueError), (0, TypeError), (None, TypeError)]
    bad = [("1", TypeError), (True, TypeError), (None, TypeError), ([1], TypeError)]
    if arg["type"] == "single":
        bad += [(math.nan, ValueError), (math.inf, ValueError), (-math.inf, ValueError),
                (1e39, ValueError), (10 ** 400, ValueError)]
        if not math.isinf(arg["low"]):
            bad += [(arg["low"] - 1e-6, ValueError), (arg["high"] + 1e-6, ValueError)]
        return bad
    return bad + [(int(arg["low"]) - 1, ValueError), (int(arg["high"]) + 1, ValueError),
                  (2 ** 63, ValueError), (-(2 ** 70), ValueError), (1.0, TypeError)]


def _good(arg):
    return {"picture": A, "choice": (arg["choices"] or [""])[0], "single": 0.5}.get(
        arg["type"], int(arg["low"]))


BAD = [(f, arg, value, error) for f in _table.functions() for arg in f.order
       for value, error in _bad_values(arg)]


@pytest.mark.parametrize("f, arg, value, error", BAD,
                         ids=[f"{b[0].name}-{b[1]['key']}-{b[2]!r:.20}" for b in BAD])
def test_arguments_outside_the_table_are_refused(f, arg, value, error):
    values = {a["key"]: (value if a is arg else _good(a)) for a in f.order}
    out = np.full_like(A, 9)
    with pytest.raises(error) as raised:
        getattr(vistrel, f.name)(A, **values, out=out)
    assert (out == 9).all()
    if error is ValueError and arg["type"] not in ("picture", "choice"):
        # The table's own words, naming the argument as the tool does.
        assert f"({arg['name']})" in str(raised.value), str(raised.value)
    if error is TypeError:
        assert arg["key"] in str(raised.value) or "numpy array" in str(raised.value)


def test_the_ends_of_every_range_are_taken():
    for f in _table.functions():
        for arg in f.order:
            if arg["type"] in ("picture", "choice") or math.isinf(arg["low"]):
                continue
            for end in (arg["low"], arg["high"]):
                value = end if arg["type"] == "single" else int(end)
                values = {a["key"]: (value if a is arg else _good(a)) for a in f.order}
                getattr(vistrel, f.name)(A, **values)
    # numpy's own scalars are numbers like any other.
    np.testing.assert_array_equal(vistrel.add(A, np.int64(3)), vistrel.add(A, 3))
    np.testing.assert_array_equal(vistrel.multiply(A, np.float32(0.5)), vistrel.multiply(A, 0.5))


@pytest.mark.parametrize("chain, words", [
    ("", "no operation"),
    ("add", "missing argument N"),
    ("add 40000", "outside -32768 to 32767"),
    ("erode 1001", "outside 0 to 1000"),
    ("frobnicate 3", "unknown operation"),
    ("add 1 2", "takes one argument"),
    ("mirror 'sideways", "not closed"),
])
def test_a_chain_the_tool_refuses_is_a_value_error_with_its_message(chain, words):
    with pytest.raises(ValueError, match=words):
        vistrel.run(A, chain)


def test_overlapping_views_read_the_whole_picture_before_writing():
    base = picture(9, 11, seed=3)
    for chain in ["mirror both", "erode 1", "add 9"]:
        want = vistrel.run(base[1:8, 1:10], chain)
        shifted = base.copy()
        # The result lands one row and one column away from where it is read.
        got = vistrel.run(shifted[1:8, 1:10], chain, out=shifted[2:9, 2:11])
        np.testing.assert_array_equal(got, want, err_msg=chain)
        b = base.copy()
        np.testing.assert_array_equal(
            vistrel.blend(b[0:7, 0:10], b[2:9, 1:11], "over", 0.5, 1, out=b[1:8, 0:10]),
            vistrel.blend(base[0:7, 0:10], base[2:9, 1:11], "over", 0.5, 1))


def test_settings_refused():
    with pytest.raises(ValueError, match="AVX-9000"):
        vistrel.use_vector_target("AVX-9000")
    for n, error in [(0, ValueError), (1025, ValueError), (2.0, TypeError), ("2", TypeError)]:
        with pytest.raises(error):
            vistrel.set_worker_threads(n)
    assert vistrel.worker_threads() == 1


def test_threads_on_separate_arrays_while_settings_change():
    # The settings wait for the operations; every result stays the tool's bytes.
    a = picture(200, 190, seed=8)
    want = vistrel.run(a, "erode 1 add 5")
    failures = []

    def work():
        for _ in range(20):
            if not np.array_equal(vistrel.run(a, "erode 1 add 5"), want):
                failures.append("differs")

    threads = [threading.Thread(target=work) for _ in range(6)]
    for t in threads:
        t.start()
    try:
        for n in [2, 4, 1, 3]:
            vistrel.set_worker_threads(n)
            vistrel.use_vector_target("scalar")
            vistrel.use_vector_target(vistrel.vector_targets()[0])
    finally:
        for t in threads:
            t.join()
        vistrel.set_worker_threads(1)
    assert failures == []


COMMA_SCRIPT = """
import locale, numpy as np, vistrel
locale.setlocale(locale.LC_ALL, "")
assert locale.localeconv()["decimal_point"] == ","
a = np.full((2, 2, 3), 100, np.uint8)
assert (vistrel.run(a, "multiply 1.5") == 150).all()
try:
    vistrel.blend(a, a, "over", 1.5, 1)
    raise AssertionError("taken")
except ValueError as e:
    assert "'1.5'" in str(e), e
"""


def test_a_chains_numbers_are_read_and_written_with_a_point_in_a_comma_locale():
    # The host program's locale, and the C library's once Python has set it, change nothing.
    saved = locale.setlocale(locale.LC_NUMERIC)
    try:
        locale.setlocale(locale.LC_NUMERIC, "de_DE.UTF-8")
    except locale.Error:
        pytest.skip("no de_DE.UTF-8 locale is installed")
    finally:
        locale.setlocale(locale.LC_NUMERIC, saved)
    environment = {**os.environ, "LC_ALL": "de_DE.UTF-8"}
    result = subprocess.run([sys.executable, "-c", COMMA_SCRIPT], env=environment,
                            capture_output=True, text=True)
    assert result.returncode == 0, result.stderr


# Wrong chains, and the same mistakes made as Python calls where there is one.
SAME_MISTAKES = [
    ("add 40000", lambda: vistrel.add(A, 40000)),
    ("add -32769", lambda: vistrel.add(A, -32769)),
    ("erode 1001", lambda: vistrel.erode(A, 1001)),
    ("and 256", lambda: vistrel.bitwise_and(A, 256)),
    ("blend over b.png 5 1", lambda: vistrel.blend(A, A, "over", 5, 1)),
    ("blend over b.png 1 -0.5", lambda: vistrel.blend(A, A, "over", 1, -0.5)),
    ("mirror sideways", lambda: vistrel.mirror(A, "sideways")),
    ("frobnicate 3", None),
    ("", None),
    ("add", None),
    ("add 1 2", None),
    ("multiply 1e39", None),
]


@pytest.mark.parametrize("chain, call", SAME_MISTAKES, ids=[m[0] or "empty" for m in SAME_MISTAKES])
def test_a_mistake_reads_as_the_tool_says_it_but_for_the_help_it_names(tool, tmp_path, chain, call):
    said = run_tool(tmp_path / "in.bmp", tmp_path / "out.bmp", *shlex.split(chain), check=False)
    assert said.returncode == 2, said.stderr
    tool_says = said.stderr.strip()
    assert tool_says.startswith("vistrel: "), tool_says
    expected = tool_says[len("vistrel: "):].replace("(see vistrel --help)", "(see help(vistrel))")
    with pytest.raises(ValueError) as raised:
        vistrel.run(A, chain)
    assert str(raised.value) == expected
    assert "--help" not in str(raised.value)
    if call is not None:
        with pytest.raises(ValueError) as raised:
            call()
        assert str(raised.value) == expected
