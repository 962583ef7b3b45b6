"""Every operation of the table, at the ends of its ranges and between, gives the tool's
bytes: on odd sizes from 1 x 1, on strided views, into a new array and in place."""

import numpy as np
import pytest

import vistrel
from vistrel import _table

from conftest import (SANITIZED, SIZES, component_copy, picture, read_bmp, run_tool,
                      strided_views, write_bmp)


def _values(arg, example):
    if arg["type"] == "picture":
        return [None]
    if arg["type"] == "choice":
        return list(arg["choices"])
    if arg["type"] == "single":
        if arg["range"] == "a decimal number":
            return sorted({-0.5, 0.0, 0.5, 1.1, 2.5, 300.0, float(example)})
        return [arg["low"], arg["high"], 0.7, 0.25]
    return sorted({int(arg["low"]), int(arg["high"]), int(example, 0), int(arg["low"]) + 1})


def _cases():
    """(function, flag, values in the table's order) for every entry."""
    cases = []
    for f in _table.functions():
        for entry, flag in [(f.entry, False)] + ([(f.flagged, True)] if f.flagged else []):
            words = entry.example.split()[1:]
            columns = [_values(a, w) for a, w in zip(entry.arguments, words)]
            if not columns:
                cases.append((f, flag, ()))
                continue
            pictures = [i for i, a in enumerate(entry.arguments) if a["type"] == "picture"]
            if pictures:
                # Compositing: every operator, with a few pairs of alphas.
                choice = next(i for i, a in enumerate(entry.arguments) if a["type"] == "choice")
                singles = [i for i, a in enumerate(entry.arguments) if a["type"] == "single"]
                for word in columns[choice]:
                    for pair in [(1.0, 1.0), (0.7, 0.4), (0.0, 1.0), (0.25, 0.0)]:
                        values = [None] * len(entry.arguments)
                        values[choice] = word
                        for i, v in zip(singles, pair):
                            values[i] = v
                        cases.append((f, flag, tuple(values)))
                continue
            assert len(columns) == 1, "a case table for operations of several arguments"
            cases += [(f, flag, (v,)) for v in columns[0]]
    return cases


CASES = _cases()


def _case_id(case):
    f, flag, values = case
    return "-".join([f.name + ("+" + f.flag if flag else "")] +
                    [str(v) for v in values if v is not None])


def _chain_word(value, path):
    if value is None:
        return str(path)
    if isinstance(value, float):
        return repr(value)
    return str(value)


def _call(f, flag, values, a, second=None, **out):
    entry = f.flagged if flag else f.entry
    by_key = {arg["key"]: (second if v is None else v) for arg, v in zip(entry.arguments, values)}
    kwargs = {f.flag: True} if flag else {}
    function = getattr(vistrel, f.name)
    return function(a, *[by_key[arg["key"]] for arg in f.order], **kwargs, **out)


@pytest.fixture(scope="module")
def pictures(tmp_path_factory):
    folder = tmp_path_factory.mktemp("in")
    made = {}
    for h, w in SIZES:
        a, b = picture(h, w, seed=h * 100 + w), picture(h, w, seed=h * 100 + w + 7)
        write_bmp(folder / f"p{h}x{w}.bmp", a)
        write_bmp(folder / f"q{h}x{w}.bmp", b)
        made[(h, w)] = (folder / f"p{h}x{w}.bmp", a, folder / f"q{h}x{w}.bmp", b)
    return made


def _tool_results(tmp_path, entry, values, pictures):
    """The tool's result for every size: in one batch where no second picture is named,
    else one batch per size, whose second picture is of its size."""
    results = {}
    groups = [list(SIZES)] if None not in values else [[s] for s in SIZES]
    for n, group in enumerate(groups):
        out = tmp_path / f"out{n}"
        second = pictures[group[0]][2]
        chain = [entry.name] + [_chain_word(v, second) for v in values]
        run_tool("--out-dir", out, *[pictures[s][0] for s in group], "--", *chain)
        for s in group:
            results[s] = read_bmp(out / pictures[s][0].name)
    return results


@pytest.mark.parametrize("case", CASES, ids=[_case_id(c) for c in CASES])
def test_operation_matches_the_tool(case, pictures, tmp_path):
    f, flag, values = case
    entry = f.flagged if flag else f.entry
    expected = _tool_results(tmp_path, entry, values, pictures)
    for size in SIZES:
        _, a, _, b = pictures[size]
        want = expected[size]
        kept = a.copy()
        got = _call(f, flag, values, a, b)
        assert got.shape == a.shape and got.dtype == np.uint8
        np.testing.assert_array_equal(got, want, err_msg=f"{size}")
        np.testing.assert_array_equal(a, kept, err_msg="the input was changed")
        for name, view in strided_views(a).items():
            np.testing.assert_array_equal(_call(f, flag, values, view, strided_views(b)[name]),
                                          want, err_msg=f"{size} {name}")
        # In place, into the picture itself and into a strided view of another array.
        same = a.copy()
        assert _call(f, flag, values, same, b, out=same) is same
        np.testing.assert_array_equal(same, want, err_msg=f"{size} in place")
        target = strided_views(np.zeros_like(a))["reversed"]
        assert _call(f, flag, values, a, b, out=target) is target
        np.testing.assert_array_equal(target, want, err_msg=f"{size} into a reversed view")
        # The module's own arrays, views of a component's rows and results whose rows run
        # as the caller's do: in place, where the rows stay; from another of them; and from
        # a view of the same rows in another order.
        for kind, copy in [("its component", component_copy),
                           ("a result", lambda p: vistrel.bitwise_xor(p, 0))]:
            own = copy(a)
            rows = own.__array_interface__["data"][0]
            assert _call(f, flag, values, own, copy(b), out=own) is own
            np.testing.assert_array_equal(own, want, err_msg=f"{size} in place in {kind}")
            assert own.__array_interface__["data"][0] == rows
            _call(f, flag, values, copy(a), b, out=own)
            np.testing.assert_array_equal(own, want, err_msg=f"{size} from another of {kind}")
        flipped = vistrel.bitwise_xor(a[::-1, ::-1], 0)
        _call(f, flag, values, flipped[::-1, ::-1], b, out=flipped)
        np.testing.assert_array_equal(flipped, want, err_msg=f"{size} from its own rows")


CHAINS = [
    "add 20 multiply 1.1 erode 1",
    "subtract-from 255 and 0xF0 or 0x0F xor 0x55 shl 1 shr 2 square",
    "not mirror both dilate 2 opening 1 closing 1 mirror vertical",
    "blend-premultiplied atop SECOND 0.5 0.75 mirror horizontal blend xor SECOND 1 0.3",
]


@pytest.mark.parametrize("chain", CHAINS)
def test_run_matches_the_tool(chain, pictures, tmp_path):
    for size in [(1, 1), (3, 5), (33, 17)]:
        path, a, second_path, b = pictures[size]
        out = tmp_path / "out.bmp"
        run_tool(path, out, *chain.replace("SECOND", str(second_path)).split())
        want = read_bmp(out)
        # The second picture named in the chain is read from its file, or given as an array.
        by_file = vistrel.run(a, chain.replace("SECOND", f"'{second_path}'"))
        np.testing.assert_array_equal(by_file, want, err_msg=f"{size} {chain}")
        given = vistrel.run(strided_views(a)["reversed"], chain, pictures={"SECOND": b})
        np.testing.assert_array_equal(given, want, err_msg=f"{size} {chain}")
        words = chain.replace("SECOND", str(second_path)).split()
        np.testing.assert_array_equal(vistrel.run(a, words), want)


def test_every_vector_target_and_thread_count_gives_the_same_bytes():
    a = picture(300, 257, seed=5)
    b = picture(300, 257, seed=6)
    chain = "add 17 multiply 0.9 erode 1 dilate 1 blend over B 0.6 0.9 mirror both"
    want = vistrel.run(a, chain, pictures={"B": b})
    try:
        for target in vistrel.vector_targets():
            vistrel.use_vector_target(target)
            for threads in [1, 3]:
                vistrel.set_worker_threads(threads)
                assert vistrel.worker_threads() == threads
                np.testing.assert_array_equal(vistrel.run(a, chain, pictures={"B": b}), want,
                                              err_msg=f"{target} {threads}")
    finally:
        vistrel.use_vector_target(vistrel.vector_targets()[0])
        vistrel.set_worker_threads(1)


@pytest.mark.parametrize("chain", ["erode 1", "dilate 3", "opening 2", "closing 4",
                                   "erode 5 add 3", "dilate 9"])
def test_morphology_of_tall_pictures_matches_the_tool(chain, tmp_path):
    # Tall enough that the result is folded in several bands, each reaching into the next,
    # at a width without row padding and one with; on one worker thread and on three.
    for h, w in [(400, 1024), (390, 1021)]:
        a = picture(h, w, seed=h + w)
        write_bmp(tmp_path / "in.bmp", a)
        run_tool(tmp_path / "in.bmp", tmp_path / "out.bmp", *chain.split())
        want = read_bmp(tmp_path / "out.bmp")
        try:
            for threads in [1, 3]:
                vistrel.set_worker_threads(threads)
                what = f"{h}x{w} {chain} on {threads} threads"
                np.testing.assert_array_equal(vistrel.run(a, chain), want, err_msg=what)
                out = np.zeros_like(a)
                vistrel.run(a, chain, out=out)
                np.testing.assert_array_equal(out, want, err_msg=what + " into an array")
                own = component_copy(a[::-1])
                vistrel.run(a, chain, out=own)
                np.testing.assert_array_equal(own, want, err_msg=what + " into a result")
        finally:
            vistrel.set_worker_threads(1)


def test_results_are_arrays_of_their_own():
    a = picture(6, 7, seed=3)
    result = vistrel.add(a, 1)
    part = result[2:, 1:5]
    del result
    part[...] = 0  # the view keeps the rows it shows
    np.testing.assert_array_equal(part, 0)
    np.testing.assert_array_equal(a, picture(6, 7, seed=3))
    again = vistrel.add(a, 1)
    assert again.flags.writeable and not np.shares_memory(again, a)
    assert not np.shares_memory(vistrel.add(again, 0), again)


def test_a_result_that_goes_lends_its_memory_to_the_next_alone():
    a = picture(40, 30, seed=9)
    kept = [vistrel.add(a, n) for n in range(12)]  # more than the pool keeps
    del kept[::2]
    fresh = [vistrel.add(a, 100 + n) for n in range(12)]
    for n, r in zip(range(1, 12, 2), kept):
        np.testing.assert_array_equal(r, vistrel.run(a, f"add {n}"))
    for n, r in enumerate(fresh):
        np.testing.assert_array_equal(r, vistrel.run(a, f"add {100 + n}"))
        assert not any(np.shares_memory(r, k) for k in kept + fresh if k is not r)


def test_the_tool_reads_a_chains_numbers_with_a_point_in_a_comma_locale(tmp_path, monkeypatch):
    monkeypatch.setenv("LC_ALL", "de_DE.UTF-8")
    a = picture(5, 4, seed=3)
    write_bmp(tmp_path / "in.bmp", a)
    run_tool(tmp_path / "in.bmp", tmp_path / "out.bmp", "multiply", "1.5", "blend", "over",
             tmp_path / "in.bmp", "0.25", "1")
    want = vistrel.blend(vistrel.multiply(a, 1.5), a, "over", 0.25, 1)
    np.testing.assert_array_equal(read_bmp(tmp_path / "out.bmp"), want)
    refused = run_tool(tmp_path / "in.bmp", tmp_path / "out2.bmp", "multiply", "1,5",
                       check=False)
    assert refused.returncode != 0 and "'1,5'" in refused.stderr


def test_release_memory_gives_back_what_calls_keep():
    kept = vistrel._vistrel.kept_memory
    a, b = picture(900, 700, seed=4), picture(900, 700, seed=5)
    out = np.empty_like(a, order="F")
    # Through this thread's component (an out whose pixels are not packed in rows), and a
    # result whose array goes.
    expected = vistrel.run(a, "blend over B 0.5 0.5 erode 1", pictures={"B": b})
    vistrel.run(a, "blend over B 0.5 0.5 erode 1", pictures={"B": b}, out=out)
    del expected
    before = kept()
    assert before["pictures"] >= 900 * 700 * 3 and before["results"] >= 900 * 700 * 3
    assert before["blocks"] > 0
    vistrel.release_memory()
    assert kept() == {"blocks": 0, "pictures": 0, "results": 0}
    again = np.empty_like(a, order="F")
    vistrel.run(a, "blend over B 0.5 0.5 erode 1", pictures={"B": b}, out=again)
    np.testing.assert_array_equal(again, out)


@pytest.mark.skipif(SANITIZED, reason="a picture past the bound is too large for the sanitizers")
def test_a_thread_keeps_no_copy_of_a_picture_past_the_bound():
    vistrel.release_memory()
    a = np.zeros((8200, 5500, 3), dtype=np.uint8)  # past 128 MiB
    a[::7, ::5] = 255
    out = np.empty_like(a)
    vistrel.run(a, "erode 1", out=out)
    kept = vistrel._vistrel.kept_memory()
    assert kept["pictures"] == 0 and kept["blocks"] <= 128 << 20
    np.testing.assert_array_equal(out, vistrel.erode(a, 1))
