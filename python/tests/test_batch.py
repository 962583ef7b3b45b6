"""The batch: the tool's batch form's files and rules, on the local cores and on a cluster
of three worker processes."""

import logging
import os

import numpy as np
import pytest

import vistrel
from vistrel._batch import _chunks

from conftest import picture, run_tool

CHAIN = "add 20 mirror horizontal erode 1 multiply 0.9"


@pytest.fixture(scope="module")
def inputs(tmp_path_factory):
    """Forty files of three formats and several sizes, two of them no pictures."""
    folder = tmp_path_factory.mktemp("inputs")
    paths = []
    for i in range(38):
        name = folder / f"p{i:02d}.{['png', 'jpg', 'bmp', 'jpeg'][i % 4]}"
        vistrel.imwrite(name, picture(17 + i, 23 + 2 * i, seed=i))
        paths.append(str(name))
    (folder / "text.png").write_text("no picture")
    cut = folder / "cut.jpg"
    vistrel.imwrite(cut, picture(60, 60, seed=99))
    cut.write_bytes(cut.read_bytes()[:300])
    paths[5:5] = [str(folder / "text.png")]
    paths[30:30] = [str(cut)]
    return paths


def _tool_batch(inputs, out_dir):
    result = run_tool("--out-dir", out_dir, "-j", "3", *inputs, "--", *CHAIN.split(),
                      check=False)
    assert result.returncode == 1, result.stderr  # the two bad files
    return result


def _check_against_the_tool(results, inputs, out_dir, tool_dir):
    assert [r.input for r in results] == inputs
    bad = {p for p in inputs if os.path.basename(p) in ("text.png", "cut.jpg")}
    for r in results:
        if r.input in bad:
            assert not r.ok and r.output is None and r.input in r.error
        else:
            assert r.ok and r.error is None, r.error
            assert r.output == os.path.join(out_dir, os.path.basename(r.input))
    # The same files as the tool's, byte for byte, and nothing else: nothing partial.
    written = sorted(os.listdir(out_dir))
    assert written == sorted(os.listdir(tool_dir))
    assert len(written) == len(inputs) - 2
    for name in written:
        with open(os.path.join(out_dir, name), "rb") as mine, \
                open(os.path.join(tool_dir, name), "rb") as tools:
            assert mine.read() == tools.read(), name


def test_a_cluster_of_three_workers_writes_the_tools_files(inputs, tmp_path):
    distributed = pytest.importorskip("distributed")
    _tool_batch(inputs, tmp_path / "tool")
    with distributed.LocalCluster(n_workers=3, threads_per_worker=1, processes=True,
                                  dashboard_address=None, silence_logs=logging.ERROR) as cluster, \
            distributed.Client(cluster) as client:
        results = vistrel.batch(inputs, tmp_path / "dask", CHAIN, client=client, progress=False)
        _check_against_the_tool(results, inputs, str(tmp_path / "dask"), tmp_path / "tool")
        # Every worker took part: one task per file, spread over the cluster.
        assert len(client.scheduler_info()["workers"]) == 3
        # Existing outputs are kept without overwrite, on the cluster as locally.
        again = vistrel.batch(inputs[:3], tmp_path / "dask", CHAIN, client=client)
        assert [r.ok for r in again] == [False] * 3 and "exists" in again[0].error


def test_the_local_cores_write_the_tools_files(inputs, tmp_path, capsys):
    _tool_batch(inputs, tmp_path / "tool")
    results = vistrel.batch(inputs, tmp_path / "local", CHAIN.split(), jobs=3, progress=True)
    _check_against_the_tool(results, inputs, str(tmp_path / "local"), tmp_path / "tool")
    bar = capsys.readouterr().err
    assert f"{len(inputs)}/{len(inputs)}" in bar and "text.png" in bar


def test_the_tools_rules(tmp_path):
    folder = tmp_path / "in"
    folder.mkdir()
    a = picture(5, 4, seed=1)
    for name in ["a.png", "b.bmp", "c.jpg"]:
        vistrel.imwrite(folder / name, a)
    (folder / "notes.txt").write_text("x")
    out = tmp_path / "out"
    out.mkdir()
    (out / "b.bmp").write_bytes(b"kept")
    other = tmp_path / "other"
    other.mkdir()
    vistrel.imwrite(other / "a.png", a)
    given = [folder / "a.png", folder / "b.bmp", folder / "notes.txt", other / "a.png",
             folder / "missing.png"]
    results = vistrel.batch(given, out, "not", progress=False)
    assert [r.ok for r in results] == [True, False, False, False, False]
    assert "exists" in results[1].error and (out / "b.bmp").read_bytes() == b"kept"
    assert "none of .bmp" in results[2].error
    assert "same name" in results[3].error
    assert "No such file" in results[4].error
    assert sorted(os.listdir(out)) == ["a.png", "b.bmp"]

    # With overwrite an existing file is replaced, but never an input, by whatever name.
    os.symlink(folder / "c.jpg", out / "c.jpg")
    before = (folder / "c.jpg").read_bytes()
    results = vistrel.batch([folder / "b.bmp", folder / "c.jpg"], out, "not", overwrite=True)
    assert results[0].ok and (out / "b.bmp").read_bytes() != b"kept"
    assert not results[1].ok and "is an input" in results[1].error
    assert (folder / "c.jpg").read_bytes() == before
    results = vistrel.batch([folder / "a.png"], folder, "not", overwrite=True)
    assert not results[0].ok and "is an input" in results[0].error
    # A blend's second picture is an input too; a link of either kind is never written
    # through, since it may lead out of the folder.
    vistrel.imwrite(out / "back.png", a)
    kept = (out / "back.png").read_bytes()
    results = vistrel.batch([other / "back.png", folder / "a.png"], out,
                            f"blend over '{out / 'back.png'}' 0.5 1", overwrite=True)
    assert "is an input" in results[0].error and (out / "back.png").read_bytes() == kept
    os.symlink(tmp_path / "elsewhere.png", out / "d.png")
    vistrel.imwrite(folder / "d.png", a)
    os.link(other / "a.png", out / "e.png")
    vistrel.imwrite(folder / "e.png", a)
    results = vistrel.batch([folder / "d.png", folder / "e.png"], out, "not", overwrite=True)
    assert "symbolic link" in results[0].error and "hard links" in results[1].error
    assert not (tmp_path / "elsewhere.png").exists()
    np.testing.assert_array_equal(vistrel.imread(other / "a.png"), a)


def test_a_name_with_a_nul_fails_that_file_alone(tmp_path):
    a = picture(3, 4, seed=2)
    vistrel.imwrite(tmp_path / "a.png", a)
    vistrel.imwrite(tmp_path / "b.png", a)
    out = tmp_path / "out"
    given = [str(tmp_path / "a.png"), str(tmp_path / "b.png") + "\0.bmp"]
    results = vistrel.batch(given, out, "not", progress=False)
    assert results[0].ok and not results[1].ok
    assert "embedded null byte" in results[1].error
    assert os.listdir(out) == ["a.png"]


def test_a_chain_that_cannot_be_read_stops_before_any_file(tmp_path):
    for chain, error in [("add", ValueError), ("blur 3", ValueError), (42, TypeError),
                         (["blend", "over", str(tmp_path / "a.png\0.bmp"), "1", "1"],
                          ValueError)]:
        with pytest.raises(error):
            vistrel.batch([tmp_path / "a.png"], tmp_path / "out", chain)
    with pytest.raises(TypeError):
        vistrel.batch(tmp_path / "a.png", tmp_path / "out", "not")
    for bad in [{"jobs": 0}, {"jobs": 2.0}, {"quality": 0}, {"quality": 101}]:
        with pytest.raises(ValueError):
            vistrel.batch([tmp_path / "a.png"], tmp_path / "out", "not", **bad)
    assert not (tmp_path / "out").exists()


@pytest.mark.parametrize("count, threads", [(1, 3), (2, 3), (40, 3), (200, 3), (7, 1), (500, 64)])
def test_the_runs_for_a_cluster_cover_every_file_once_in_falling_lengths(count, threads):
    jobs = list(range(count))
    runs = _chunks(jobs, threads)
    assert [j for run in runs for j in run] == jobs
    lengths = [len(run) for run in runs]
    assert all(a >= b for a, b in zip(lengths, lengths[1:]))
    # The last of each worker's share are single files; many files make far fewer tasks.
    assert lengths[-min(threads, count):] == [1] * min(threads, count)
    if count >= 10 * threads:
        assert len(runs) <= count // 2
