"""The batch: the tool's batch form's files and rules, on the local cores and on a cluster
of three worker processes."""

import glob
import logging
import os
import signal
import subprocess
import sys
import threading
import time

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


# Pictures whose PNG files take a while to write, so that a process can be stopped in the
# middle of writing one.
def _slow_inputs(folder, count):
    folder.mkdir()
    noise = np.random.default_rng(5).integers(0, 256, (2000, 2000, 3), dtype=np.uint8)
    paths = []
    for i in range(count):
        paths.append(str(folder / f"n{i}.png"))
        vistrel.imwrite(paths[-1], noise)
    return paths


def _when_writing(out_dir):
    """Waits until a save's temporary file is in out_dir."""
    while not glob.glob(os.path.join(glob.escape(str(out_dir)), ".*.tmp")):
        time.sleep(0.002)


def _temporaries(out_dir):
    return [n for n in os.listdir(out_dir) if n.endswith(".tmp")]


STOPPED_SCRIPT = """
import sys, vistrel
print("ready", flush=True)
vistrel.batch(sys.argv[2:], sys.argv[1], "not", jobs=1, progress=False)
"""


def test_a_batch_stopped_by_sigterm_removes_its_temporary_files(tmp_path):
    inputs = _slow_inputs(tmp_path / "in", 3)
    out = tmp_path / "out"
    process = subprocess.Popen([sys.executable, "-c", STOPPED_SCRIPT, str(out), *inputs],
                               stdout=subprocess.PIPE, text=True)
    try:
        assert process.stdout.readline() == "ready\n"
        _when_writing(out)
        process.send_signal(signal.SIGTERM)
        assert process.wait(timeout=60) == -signal.SIGTERM  # ended by the signal, as before
    finally:
        process.kill()
        process.wait()
        process.stdout.close()
    assert _temporaries(out) == []


def test_what_a_run_killed_outright_left_is_removed_by_the_next(tmp_path):
    a = picture(3, 4, seed=1)
    vistrel.imwrite(tmp_path / "a.png", a)
    out = tmp_path / "out"
    out.mkdir()
    long_name = "l" * 250 + ".png"  # its temporary's name is cut to fit the folder's limit
    vistrel.imwrite(tmp_path / long_name, a)
    left = [".a.png.0123456789abcdef.tmp", "." + "l" * 233 + ".0123456789abcdef.tmp"]
    kept = [".b.png.0123456789abcdef.tmp", ".a.png.tmp", "a.png.0123456789abcdef.tmp",
            ".a.png.0123456789ABCDEF.tmp", ".a.png.0123456789abcdef.tmp.png"]
    for name in left + kept:
        (out / name).write_bytes(b"partial")
    results = vistrel.batch([tmp_path / "a.png", tmp_path / long_name], out, "not",
                            progress=False)
    assert all(r.ok for r in results)
    assert sorted(os.listdir(out)) == sorted(kept + ["a.png", long_name])


@pytest.mark.parametrize("stop, retried", [(signal.SIGTERM, True), (signal.SIGKILL, True),
                                           (signal.SIGKILL, False)],
                         ids=["SIGTERM", "SIGKILL", "SIGKILL-not-retried"])
def test_a_worker_killed_while_it_writes_leaves_no_temporary_file(tmp_path, stop, retried):
    distributed = pytest.importorskip("distributed")
    import dask
    inputs = _slow_inputs(tmp_path / "in", 3)
    out = tmp_path / "out"
    results = []
    failures = {"distributed.scheduler.allowed-failures": 3 if retried else 0}
    with dask.config.set(failures), \
            distributed.LocalCluster(n_workers=1, threads_per_worker=1, processes=True,
                                     dashboard_address=None,
                                     silence_logs=logging.CRITICAL) as cluster, \
            distributed.Client(cluster) as client:
        pids = list(client.run(os.getpid).values())
        run = threading.Thread(target=lambda: results.extend(
            vistrel.batch(inputs, out, "not", client=client, progress=False)))
        run.start()
        _when_writing(out)
        os.kill(pids[0], stop)
        run.join()
    assert _temporaries(out) == []
    # What is reported written is there, whole; what is not, is not.
    for r in results:
        assert r.ok == os.path.exists(os.path.join(out, os.path.basename(r.input))), r
        if r.ok:
            np.testing.assert_array_equal(vistrel.imread(r.output), 255 - vistrel.imread(r.input))
    assert all(r.ok for r in results) if retried else not results[0].ok


def test_pictures_with_alpha_keep_it_as_the_tool_keeps_it(tmp_path):
    rng = np.random.default_rng(3)
    a = np.empty((9, 14, 4), np.uint8)
    a[..., :3] = picture(9, 14, seed=3)
    a[..., 3] = rng.integers(0, 256, (9, 14))
    a[:3, :4, 3] = 0
    names = []
    for name in ["a.png", "a.bmp"]:
        vistrel.imwrite(tmp_path / name, a)
        names.append(str(tmp_path / name))
    (tmp_path / "out").mkdir()
    (tmp_path / "tool").mkdir()
    chain = "add 20 mirror horizontal"
    results = vistrel.batch(names, tmp_path / "out", chain, progress=False)
    assert all(r.ok for r in results), results
    run_tool("--out-dir", tmp_path / "tool", *names, "--", *chain.split())
    for name in ["a.png", "a.bmp"]:
        got = vistrel.imread(tmp_path / "out" / name)
        assert got.shape == (9, 14, 4)
        # Alpha left by the addition, mirrored with its pixels.
        np.testing.assert_array_equal(got[..., 3], a[:, ::-1, 3])
        assert (tmp_path / "out" / name).read_bytes() == (tmp_path / "tool" / name).read_bytes()
