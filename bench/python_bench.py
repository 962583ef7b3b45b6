"""The Python package against its peers and against the component itself, in one run.

1. Each operation at 256 x 256 and 4096 x 4096: vistrel's call (a new array back) against
   cv2's and numpy's on the same array, where they have one. "same" marks a peer that
   computes the same thing; the others (cv2's per-channel erosion, numpy's widening
   arithmetic) are there for scale.
2. The Python call at 256 x 256 and 4096 x 4096 against the C++ call on a component whose
   buffer is held, timed in the same process.
3. One Python thread for each core the process may use (at most eight), each on its own
   array, against one thread doing the same work.
4. vistrel.batch on a Dask cluster of three local worker processes against
   `vistrel --out-dir -j 3` on the same 200 files of 1024 x 768.

Times are medians of repeated runs; ratios are of times measured in this run. Targets: the
Python call in place within 5 % of the held C++ call at 4096 x 4096; a new array back at
least 0.95 of the held call's speed (erode 0.9) at both sizes; no slower than cv2's same
operation at 256 x 256; the Dask batch at least 0.85 of the tool's speed. Every row with a
target says whether it meets or misses it, and a summary of the verdicts ends the run.

Usage: python3 bench/python_bench.py --tool build/.../vistrel [--quick] [--skip-dask]
"""

import argparse
import logging
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

# Every verdict of the run, for the summary at its end: (what, met).
VERDICTS = []


def verdict(what, met):
    VERDICTS.append((what, met))
    return "meets" if met else "MISSES"

import numpy as np

import vistrel
from vistrel import _vistrel

try:
    import cv2
except ImportError:  # the peers' rows are left out
    cv2 = None


def median_seconds(call, repeats, warmup=1):
    for _ in range(warmup):
        call()
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def picture(height, width, seed=1):
    rng = np.random.default_rng(seed)
    return rng.integers(0, 256, size=(height, width, 3), dtype=np.uint8)


def in_component(a):
    """a's picture in a component of vistrel's own, the array a view of its rows, where a call
    with out= the array itself works in place as the held call does: the result of a call on
    pixels that are not packed, which goes through the component's own call."""
    spaced = np.zeros((a.shape[0], a.shape[1], 4), np.uint8)[:, :, :3]
    spaced[...] = a
    return vistrel.bitwise_xor(spaced, 0)


def rows_for(a, b):
    """(name, vistrel call, cv2 call or None, whether cv2's is the same operation, numpy
    call or None) for the operations on a and b; each call takes out (None: a new array)."""
    mask = np.full_like(a, 0xF0)
    c = cv2
    k = np.ones((3, 3), np.uint8)

    def np_clip(f):
        return lambda out: np.clip(f(), 0, 255, out=out, casting="unsafe") if out is not None \
            else np.clip(f(), 0, 255).astype(np.uint8)

    return [
        ("add 20", lambda x, out: vistrel.add(x, 20, out=out),
         c and (lambda out: c.add(a, (20, 20, 20, 0), dst=out)), True,
         np_clip(lambda: a.astype(np.int16) + 20)),
        ("subtract-from 255", lambda x, out: vistrel.subtract_from(x, 255, out=out),
         c and (lambda out: c.subtract((255, 255, 255, 0), a, dst=out)), True,
         lambda out: np.subtract(255, a, out=out, dtype=np.uint8)),
        ("multiply 1.5", lambda x, out: vistrel.multiply(x, 1.5, out=out),
         c and (lambda out: c.multiply(a, (1.5, 1.5, 1.5, 0), dst=out)), True,
         np_clip(lambda: np.rint(a * np.float32(1.5)))),
        ("square", lambda x, out: vistrel.square(x, out=out),
         c and (lambda out: c.multiply(a, a, dst=out)), True,
         np_clip(lambda: a.astype(np.uint16) ** 2)),
        ("and 0xF0", lambda x, out: vistrel.bitwise_and(x, 0xF0, out=out),
         c and (lambda out: c.bitwise_and(a, mask, dst=out)), True,
         lambda out: np.bitwise_and(a, 0xF0, out=out)),
        ("not", lambda x, out: vistrel.bitwise_not(x, out=out),
         c and (lambda out: c.bitwise_not(a, dst=out)), True,
         lambda out: np.invert(a, out=out)),
        ("shr 2", lambda x, out: vistrel.shift_right(x, 2, out=out), None, True,
         lambda out: np.right_shift(a, 2, out=out)),
        ("mirror horizontal", lambda x, out: vistrel.mirror(x, "horizontal", out=out),
         c and (lambda out: c.flip(a, 1, dst=out)), True,
         lambda out: np.copyto(out, a[:, ::-1]) if out is not None else a[:, ::-1].copy()),
        ("mirror vertical", lambda x, out: vistrel.mirror(x, "vertical", out=out),
         c and (lambda out: c.flip(a, 0, dst=out)), True,
         lambda out: np.copyto(out, a[::-1]) if out is not None else a[::-1].copy()),
        ("erode 1", lambda x, out: vistrel.erode(x, 1, out=out),
         c and (lambda out: c.erode(a, k, dst=out)), False, None),
        ("blend over 0.7 1", lambda x, out: vistrel.blend(x, b, "over", 0.7, 1.0, out=out),
         c and (lambda out: c.addWeighted(a, 0.7, b, 0.3, 0, dst=out)), True, None),
    ]


def peers_table(quick):
    print("== vistrel's call against cv2's and numpy's, on one thread (microseconds) ==")
    print("new: a new array back; into: out=/dst= an array made before (for vistrel, one it "
          "made itself, so the work is in place). ratio = the peer's time / ours, above 1: "
          "we are faster. cv2's erode is a per-channel minimum, not the same operation.")
    print("verdict: the target (both ratios >= 1) for cv2's same operations at 256 x 256")
    print(f"{'operation':<18} {'size':>9} | {'vistrel':>9} {'into':>8} | {'cv2':>8} "
          f"{'into':>8} {'ratio':>6} {'into':>6} | {'numpy':>8} {'into':>8} {'ratio':>6} | "
          f"verdict")
    summary = {"new": [], "into": []}
    for size in (256, 4096):
        a, b = picture(size, size, 1), picture(size, size, 2)
        repeats = (25 if quick else 101) if size == 256 else (3 if quick else 7)
        for name, ours, peer, same, numpy_call in rows_for(a, b):
            own = in_component(a)
            mine = median_seconds(lambda: ours(a, None), repeats)
            mine_in = median_seconds(lambda: ours(own, own), repeats)
            row = f"{name:<18} {size:>4}x{size:<4} | {mine * 1e6:>9.1f} {mine_in * 1e6:>8.1f} |"
            judged = ""
            if peer:
                target = np.empty_like(a)
                theirs = median_seconds(lambda: peer(None), repeats)
                theirs_in = median_seconds(lambda: peer(target), repeats)
                row += (f" {theirs * 1e6:>8.1f} {theirs_in * 1e6:>8.1f} {theirs / mine:>6.2f} "
                        f"{theirs_in / mine_in:>6.2f}{'' if same else '*'}|")
                if size == 256 and same:
                    summary["new"].append(theirs / mine)
                    summary["into"].append(theirs_in / mine_in)
                    judged = verdict(f"{name} at 256x256 against cv2",
                                     theirs / mine >= 1 and theirs_in / mine_in >= 1)
            else:
                row += f" {'':>8} {'':>8} {'':>6} {'':>6} |"
            if numpy_call:
                target = np.empty_like(a)
                theirs = median_seconds(lambda: numpy_call(None), repeats)
                theirs_in = median_seconds(lambda: numpy_call(target), repeats)
                row += f" {theirs * 1e6:>8.1f} {theirs_in * 1e6:>8.1f} {theirs / mine:>6.2f}"
            else:
                row += f" {'':>8} {'':>8} {'':>6}"
            print(f"{row} | {judged}")
    for kind, ratios in summary.items():
        if ratios:
            print(f"256x256, cv2's same operations, {kind}: ratio from {min(ratios):.2f} to "
                  f"{max(ratios):.2f}, median {statistics.median(ratios):.2f} (target: >= 1)")
    print()


def held_table(quick):
    print("== the Python call against the C++ call on a held buffer (microseconds; ratio = C++ / "
          "Python) ==")
    print("new array: the result returned; out=: into an array of numpy's; in place: "
          "out= the picture itself, an array vistrel made")
    print("verdicts: the new array against its target (0.95; erode 0.9), at both sizes; the "
          "call in place, which does the held call's work, against 0.95 at 4096 x 4096")
    print(f"{'operation':<20} {'size':>9} {'C++ held':>9} {'new array':>10} {'ratio':>6} "
          f"{'target':>6} {'out=':>8} {'ratio':>6} {'in place':>9} {'ratio':>6} verdicts")
    for size in (256, 4096):
        a, b = picture(size, size, 1), picture(size, size, 2)
        repeats = (3 if quick else 7) if size == 4096 else (25 if quick else 101)
        # A small picture's held call is timed over many runs, as one call would be lost in
        # the clock's resolution.
        held_runs = 1 if size == 4096 else 50
        rows = [("add 20", 0.95, lambda a, out: vistrel.add(a, 20, out=out)),
                ("multiply 1.5", 0.95, lambda a, out: vistrel.multiply(a, 1.5, out=out)),
                ("mirror horizontal", 0.95,
                 lambda a, out: vistrel.mirror(a, "horizontal", out=out)),
                ("erode 1", 0.9, lambda a, out: vistrel.erode(a, 1, out=out)),
                ("blend over B 0.7 1", 0.95,
                 lambda a, out: vistrel.blend(a, b, "over", 0.7, 1, out=out))]
        own = in_component(a)
        for chain, goal, call in rows:
            held_chain = chain
            if " B " in chain:
                path = os.path.join(tempfile.gettempdir(), f"__held_second_{size}__.bmp")
                vistrel.imwrite(path, b)
                held_chain = chain.replace(" B ", f" {path} ")
            held = statistics.median(
                _vistrel.held_seconds(held_chain, size, size, held_runs) for _ in range(repeats))
            fresh = median_seconds(lambda: call(a, None), repeats)
            target = np.empty_like(a)
            into = median_seconds(lambda: call(a, target), repeats)
            inplace = median_seconds(lambda: call(own, own), repeats)
            verdicts = verdict(f"{chain} at {size}x{size}, a new array against C++ held",
                               held / fresh >= goal)
            if size == 4096:
                verdicts += ", " + verdict(f"{chain} in place against C++ held",
                                           held / inplace >= 0.95)
            print(f"{chain:<20} {size:>4}x{size:<4} {held * 1e6:>9.1f} {fresh * 1e6:>10.1f} "
                  f"{held / fresh:>6.2f} {goal:>6.2f} {into * 1e6:>8.1f} {held / into:>6.2f} "
                  f"{inplace * 1e6:>9.1f} {held / inplace:>6.2f} {verdicts}")
    print()


def threads_table(quick):
    # As many threads as the process has cores to run them on (taskset, a container): more
    # would only wait for each other.
    count = max(1, min(8, len(os.sched_getaffinity(0))))
    print(f"== {count} Python threads, each on its own 1024 x 1024 array, against one thread "
          f"doing the same calls (no target: {count} times is the most there is) ==")
    arrays = [picture(1024, 1024, seed) for seed in range(count)]
    owned = [in_component(a) for a in arrays]
    rounds = 8 if quick else 20
    loads = [
        ("erode 1 (a new array) and multiply 1.01 into the array",
         lambda a: [(vistrel.erode(a, 1), vistrel.multiply(a, 1.01, out=a))
                    for _ in range(rounds)], arrays),
        ("multiply 1.01 in place (no memory taken)",
         lambda a: [vistrel.multiply(a, 1.01, out=a) for _ in range(4 * rounds)], owned),
    ]
    for name, one, inputs in loads:
        def serial():
            for a in inputs:
                one(a)

        def parallel():
            threads = [threading.Thread(target=one, args=(a,)) for a in inputs]
            for t in threads:
                t.start()
            for t in threads:
                t.join()

        alone = median_seconds(serial, 3)
        together = median_seconds(parallel, 3)
        print(f"{name}: one thread {alone * 1e3:.1f} ms, {count} threads {together * 1e3:.1f} "
              f"ms: {alone / together:.2f} times the work per second")
    print(f"({len(os.sched_getaffinity(0))} cores this process may use; load average "
          f"{os.getloadavg()[0]:.0f})")
    print()


def dask_table(tool, quick):
    import distributed

    count = 60 if quick else 200
    work = tempfile.mkdtemp(prefix="vistrel-bench-")
    try:
        y, x = np.mgrid[0:768, 0:1024]
        base = np.stack([(x * 255 // 1023), (y * 255 // 767), ((x + y) % 256)],
                        axis=2).astype(np.uint8)
        inputs = []
        for i in range(count):
            path = os.path.join(work, f"in{i:03d}.png")
            vistrel.imwrite(path, np.roll(base, 7 * i, axis=1))
            inputs.append(path)
        chain = "add 20 mirror horizontal erode 1"
        runs = 2 if quick else 5

        def fresh(name):
            out = os.path.join(work, name)
            shutil.rmtree(out, ignore_errors=True)
            return out

        def run_tool():
            out = fresh("tool")
            subprocess.run([tool, "--out-dir", out, "-j", "3", *inputs, "--", *chain.split()],
                           check=True, capture_output=True)

        print(f"== vistrel.batch on 3 local Dask workers against `vistrel --out-dir -j 3`, "
              f"{count} PNG files of 1024 x 768, chain {chain!r} ==")
        with distributed.LocalCluster(n_workers=3, threads_per_worker=1, processes=True,
                                      dashboard_address=None,
                                      silence_logs=logging.ERROR) as cluster, \
                distributed.Client(cluster) as client:
            def run_dask():
                results = vistrel.batch(inputs, fresh("dask"), chain, client=client,
                                        progress=False)
                assert all(r.ok for r in results)

            run_dask()  # the workers import the package once
            # The tool and the cluster take turns, so that both meet the same load on a
            # shared machine (and the tool the cluster's idle processes); best of each.
            tool_times, dask_times = [], []
            for _ in range(runs):
                tool_times.append(median_seconds(run_tool, 1, warmup=0))
                dask_times.append(median_seconds(run_dask, 1, warmup=0))
            tool_time, dask_time = min(tool_times), min(dask_times)
        same = all(open(os.path.join(work, "tool", os.path.basename(p)), "rb").read() ==
                   open(os.path.join(work, "dask", os.path.basename(p)), "rb").read()
                   for p in inputs)
        print(f"tool {tool_time:.2f} s, Dask {dask_time:.2f} s (best of {runs} each, in turns): "
              f"Dask at {tool_time / dask_time:.2f} of the tool's speed (target >= 0.85: "
              f"{verdict('the Dask batch against the tool', tool_time / dask_time >= 0.85)}); "
              f"outputs {'identical' if same else 'DIFFERENT'}; load average "
              f"{os.getloadavg()[0]:.0f}")
        print()
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--tool", required=True, help="the vistrel tool")
    parser.add_argument("--quick", action="store_true", help="fewer runs, fewer files")
    parser.add_argument("--skip-dask", action="store_true")
    args = parser.parse_args()
    print(f"vistrel {vistrel.__version__}, vector target {vistrel.vector_targets()[0]}, "
          f"cv2 {cv2.__version__ if cv2 else 'missing'}, numpy {np.__version__}; "
          f"load average {os.getloadavg()[0]:.0f} on {os.cpu_count()} cores")
    if cv2 is not None:
        cv2.setNumThreads(1)  # one thread each, as vistrel's calls run by default
    print()
    peers_table(args.quick)
    held_table(args.quick)
    threads_table(args.quick)
    if not args.skip_dask:
        dask_table(args.tool, args.quick)
    missed = [what for what, met in VERDICTS if not met]
    print(f"== verdicts: {len(VERDICTS) - len(missed)} of {len(VERDICTS)} targets met ==")
    for what in missed:
        print(f"misses: {what}")


if __name__ == "__main__":
    sys.exit(main())
