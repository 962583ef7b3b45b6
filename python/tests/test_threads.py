"""Threads of one Python process: the module's calls are safe while other threads use the same
arrays, take turns where their results go to the same memory, and the settings do not wait
on operations that start after them."""

import os
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

import vistrel

from conftest import picture


def _together(count, work):
    """Runs work(i) on count threads started together; gives what each returned."""
    start = threading.Barrier(count)
    results = [None] * count

    def run(i):
        start.wait()
        results[i] = work(i)

    threads = [threading.Thread(target=run, args=(i,)) for i in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return results


def test_a_result_into_out_is_handed_back_safely_while_others_take_the_array():
    # The array given as out comes back as the result: its reference count changes then,
    # which must happen with the interpreter's lock held while another thread takes
    # references to the same array (this crashed the interpreter).
    a = np.zeros((64, 64, 3), np.uint8)
    source = picture(64, 64, seed=1)
    done = threading.Event()
    taken = []

    def take():
        while not done.is_set():
            b = a
            taken.append(b is a)
            del taken[:-1]

    reader = threading.Thread(target=take)
    reader.start()
    try:
        for _ in range(5000):
            assert vistrel.add(source, 1, out=a) is a
            assert vistrel.run(source, "add 1 erode 0", out=a) is a
    finally:
        done.set()
        reader.join()
    np.testing.assert_array_equal(a, vistrel.add(source, 1))


# The same memory written in place by several threads: each thread's operations must all
# land, as when the calls take turns.
def _plain(shape):
    return np.zeros(shape, np.uint8)


def _reversed_columns(shape):
    return np.zeros(shape, np.uint8)[:, ::-1]  # not packed: through a component


def _module_view(shape):
    return vistrel.add(np.zeros(shape, np.uint8), 0)


@pytest.mark.parametrize("make", [_plain, _reversed_columns, _module_view])
@pytest.mark.parametrize("chain", ["add 1", "add 1 dilate 0"])
def test_threads_working_in_place_on_one_array_take_turns(make, chain):
    a = make((480, 400, 3))
    # The module's own array is also written through a view that is not the whole of it,
    # which reaches the same bytes by another road.
    views = [a, a[:, ::-1]] if make is _module_view else [a]

    def work(i):
        view = views[i % len(views)]
        for _ in range(30):
            vistrel.run(view, chain, out=view)

    _together(8, work)
    assert (a == 240).all(), f"{int(a.min())} to {int(a.max())} of 240"


def test_threads_writing_neighbouring_slices_of_one_array_each_get_their_own_result():
    # Neighbouring slices of one array are separate memory; each gets its own result.
    a = np.zeros((8 * 6, 30, 3), np.uint8)
    _together(8, lambda i: [vistrel.add(a[6 * i:6 * i + 6], i + 1, out=a[6 * i:6 * i + 6])
                            for _ in range(20)])
    for i in range(8):
        assert (a[6 * i:6 * i + 6] == 20 * (i + 1)).all()


@pytest.mark.parametrize("setting", [
    lambda: vistrel.set_worker_threads(2),
    lambda: vistrel.use_vector_target(vistrel.vector_targets()[-1]),
], ids=["set_worker_threads", "use_vector_target"])
def test_a_setting_waits_only_for_the_operations_already_running(setting):
    # Eight threads keep long operations coming. Of those that start once the setting is
    # called, a setting that stops new ones lets through only those a thread begins before
    # the setting's own thread gets to wait (one, or a few where a busy machine holds that
    # thread back); one that let new operations pass it waited for a moment when none ran,
    # hundreds of operations later.
    a = picture(900, 800, seed=2)
    stop = threading.Event()
    spans = [[] for _ in range(8)]  # (start, end) of each operation, by thread
    started = threading.Barrier(9)

    def work(i):
        started.wait()
        while not stop.is_set():
            begin = time.monotonic()
            vistrel.run(a, "erode 30")
            spans[i].append((begin, time.monotonic()))

    threads = [threading.Thread(target=work, args=(i,)) for i in range(8)]
    for t in threads:
        t.start()
    try:
        started.wait()
        while min(map(len, spans)) < 1:
            stop.wait(0.001)
        called = time.monotonic()
        setting()
        returned = time.monotonic()
    finally:
        stop.set()
        for t in threads:
            t.join()
        vistrel.set_worker_threads(1)
        vistrel.use_vector_target(vistrel.vector_targets()[0])
    passed = [sum(called < begin and end < returned for begin, end in s) for s in spans]
    assert max(passed) <= 3, f"operations that passed the waiting setting, by thread: {passed}"


MANY_THREADS_SCRIPT = """
import numpy as np, vistrel
vistrel.set_worker_threads(1024)
a = np.zeros((1500, 1200, 3), np.uint8)
for chain in ["add 1", "erode 1", "mirror both", "blend over a 0.5 1"]:
    vistrel.run(a, chain, pictures={"a": a})
    vistrel.run(a, chain, out=a, pictures={"a": a.copy()})
assert vistrel.worker_threads() == 1024
"""


def test_more_worker_threads_than_cores_write_nothing_on_standard_error():
    # The thread library would warn that it gives no more than the cores; a host program's
    # standard error is its own.
    result = subprocess.run([sys.executable, "-c", MANY_THREADS_SCRIPT], capture_output=True,
                            text=True, env={**os.environ, "PYTHONWARNINGS": "error"})
    assert result.returncode == 0, result.stderr
    assert result.stderr == ""
