"""One chain over many picture files, on the local cores or on a Dask cluster."""

import os
import re
import sys
import threading
import time
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass
from typing import Optional

from . import _vistrel
from ._vistrel import Error


@dataclass(frozen=True)
class BatchResult:
    """What became of one input: ok and the output written, or the error that stopped it
    (then nothing was written for it)."""
    input: str
    output: Optional[str]
    ok: bool
    error: Optional[str] = None


def _describe(error):
    if isinstance(error, OSError) and error.filename is not None and error.strerror:
        return f"{error.filename}: {error.strerror}"
    return str(error)


def _one(input, output, chain, quality):
    """One file, on whichever worker runs it: None, or the reason it failed."""
    try:
        _vistrel.process_file(os.fsencode(input), os.fsencode(output), chain, quality)
        return None
    except (OSError, Error, MemoryError, ValueError) as error:
        return _describe(error)


def _many(jobs, chain, quality):
    """Files one after another in one task: the reason each failed, or None."""
    return [_one(input, output, chain, quality) for input, output in jobs]


def _chunks(jobs, threads):
    """The jobs in runs of falling length, each about half an even share of what is left:
    the first runs make few tasks of many files, so that little time goes on handing tasks
    out, and the last few of one file each even out the workers' ends."""
    runs, start = [], 0
    while start < len(jobs):
        size = max(1, (len(jobs) - start) // (2 * threads))
        runs.append(jobs[start:start + size])
        start += size
    return runs


class _Progress:
    """One bar on a terminal, redrawn in place, with the failures written above it."""

    def __init__(self, total, shown):
        self.total, self.shown = total, shown
        self.done = 0
        self.start = self.last = time.monotonic()
        self.lock = threading.Lock()

    def step(self, failure=None):
        with self.lock:
            self.done += 1
            if not self.shown:
                return
            now = time.monotonic()
            if failure is not None:
                sys.stderr.write(f"\r\033[K{failure}\n")
            if failure is not None or self.done == self.total or now - self.last >= 0.1:
                self.draw(now)

    def draw(self, now):
        self.last = now
        width = 30
        filled = width if self.total == 0 else self.done * width // self.total
        rate = self.done / (now - self.start) if now > self.start else 0.0
        left = "--:--"
        if rate > 0:
            seconds = int((self.total - self.done) / rate)
            left = f"{seconds // 60}:{seconds % 60:02d}"
        sys.stderr.write(f"\r\033[K[{'#' * filled}{'.' * (width - filled)}] "
                         f"{self.done}/{self.total}  {rate:.1f} files/s  {left} left")
        sys.stderr.flush()

    def finish(self):
        if self.shown and self.total:
            with self.lock:
                self.draw(time.monotonic())
                sys.stderr.write("\n")


def _identity(path):
    try:
        info = os.stat(path)
    except (OSError, ValueError):  # ValueError: a NUL in the name
        return None
    return info.st_dev, info.st_ino


def _links(path):
    try:
        return os.lstat(path).st_nlink
    except OSError:
        return 0


# A save's temporary file, beside its target: "." NAME "." 16 hex digits ".tmp", NAME cut (at
# a character's start) where the whole would pass the folder's longest name.
_TEMPORARY = re.compile(rb"\.(.+)\.[0-9a-f]{16}\.tmp", re.S)


def _remove_leftovers(out_dir, outputs):
    """Removes the temporary files that saves of outputs left in out_dir: a worker killed
    outright (SIGKILL, a machine lost) cannot remove its own. They are the saves of this
    batch's names, which no other save of it writes; gives how many went."""
    names = {os.fsencode(os.path.basename(o)) for o in outputs}
    if not names:
        return 0
    try:
        longest = os.pathconf(out_dir, "PC_NAME_MAX")
        entries = list(os.scandir(out_dir))
    except OSError:
        return 0
    room = longest - 22  # what is left for NAME
    removed = 0
    for entry in entries:
        found = _TEMPORARY.fullmatch(os.fsencode(entry.name))
        if not found:
            continue
        stem = found.group(1)
        cut = len(stem) > room - 4 and any(n.startswith(stem) and len(n) > room for n in names)
        if stem not in names and not cut:
            continue
        try:
            if entry.is_file(follow_symlinks=False):
                os.unlink(entry.path)
                removed += 1
        except OSError:
            pass
    return removed


def _plan(inputs, pictures, out_dir, overwrite):
    """The outputs, decided before any is written, as the tool decides them: never over an
    input (whatever name reaches it; a blend's second picture is one too), never over an
    existing file without overwrite, never through a symbolic link or into a file with other
    hard links (either may lead out of the folder), never twice in one run. Gives (input,
    output or None, reason or None) per input."""
    input_ids = {i for i in map(_identity, list(inputs) + list(pictures)) if i is not None}
    names, plan = set(), []
    for given in inputs:
        name = os.path.basename(given)
        output = os.path.join(out_dir, name)
        reason = None
        if name in ("", ".", ".."):
            reason = "names no file"
        elif "\0" in given:
            reason = "embedded null byte"
        elif not _vistrel.is_picture_name(os.fsencode(name)):
            reason = ("its name ends in none of .bmp, .png, .jpg and .jpeg, "
                      "so the output's format is unknown")
        elif name in names:
            reason = f"another input has the same name, {name}"
        elif _identity(output) in input_ids:
            reason = f'"{output}" is an input; it is never written over'
        elif os.path.islink(output):
            reason = f'"{output}" is a symbolic link; it is never written through'
        elif not overwrite and os.path.lexists(output):
            reason = f'"{output}" exists (overwrite=True replaces it)'
        elif _links(output) > 1:
            reason = f'"{output}" has other names (hard links); it is never written through'
        names.add(name)
        plan.append((given, None if reason else output, reason and f"{given}: {reason}"))
    return plan


def batch(inputs, out_dir, chain, *, client=None, overwrite=False, quality=90, jobs=None,
          progress=None):
    """Runs a chain on every input file and writes each result as out_dir/its name, in the
    format that name gives, as the tool's batch form (``vistrel --out-dir``) does.

    Never over an input, never over an existing file unless overwrite, never a partial file:
    each output is written beside its place and renamed over it once complete. A file that
    fails is reported and the others go on. The temporary files of a worker stopped by
    SIGTERM are removed by the worker, those of one killed outright by the batch.

    Arguments:
        inputs: the picture files (str or os.PathLike)
        out_dir: the folder for the results, made if missing
        chain: the operations, as run() takes them; blend's pictures are files
        client: a distributed.Client: the files go to its cluster's workers in runs (many
            files a task at first, one at the end), every worker reading and writing the
            paths as given (a shared folder, or the same paths on each).
            Without one, the local cores (jobs threads, by default one per core)
        overwrite: whether existing files in out_dir may be replaced (never an input)
        quality: of the JPEG files written, 1 to 100
        progress: a bar on standard error; by default where that is a terminal

    Returns a BatchResult per input, in the order given.

    Raises ValueError for a chain that cannot be read, before any file is touched.

    Example::

        import glob, vistrel
        from distributed import Client
        results = vistrel.batch(glob.glob("photos/*.jpg"), "out", "add 20 erode 1",
                                client=Client("scheduler:8786"))
        failed = [r for r in results if not r.ok]
    """
    pictures = _vistrel.chain_pictures(chain)
    if isinstance(quality, bool) or not isinstance(quality, int) or not 1 <= quality <= 100:
        raise ValueError(f"quality is 1 to 100, not {quality!r}")
    if jobs is not None and (isinstance(jobs, bool) or not isinstance(jobs, int) or
                             not 1 <= jobs <= 1024):
        raise ValueError(f"jobs is 1 to 1024, not {jobs!r}")
    if isinstance(inputs, (str, bytes, os.PathLike)):
        raise TypeError("inputs must be a sequence of paths, not one path")
    inputs = [os.fsdecode(os.fspath(p)) for p in inputs]
    out_dir = os.fsdecode(os.fspath(out_dir))
    chain = chain if isinstance(chain, str) else list(chain)
    os.makedirs(out_dir, exist_ok=True)

    plan = _plan(inputs, pictures, out_dir, overwrite)
    shown = sys.stderr.isatty() if progress is None else bool(progress)
    bar = _Progress(len(plan), shown)
    errors = {}  # by the input's place in the list: a path may be given twice
    for place, (given, output, reason) in enumerate(plan):
        if output is None:
            errors[place] = reason
            bar.step(reason)
    jobs_left = [(place, given, output) for place, (given, output, _) in enumerate(plan)
                 if output is not None]
    # What a run killed outright left, removed by the next run; and, below, by this one once
    # its workers are done, for a worker killed while it wrote.
    _remove_leftovers(out_dir, [job[2] for job in jobs_left])

    if client is None:
        count = jobs or len(os.sched_getaffinity(0)) or 1

        def work(job):
            error = _one(job[1], job[2], chain, quality)
            bar.step(error)
            return error

        with ThreadPoolExecutor(max_workers=max(1, min(count, len(jobs_left) or 1))) as pool:
            for job, error in zip(jobs_left, pool.map(work, jobs_left)):
                if error is not None:
                    errors[job[0]] = error
    elif jobs_left:
        from distributed import as_completed
        # Runs of files rather than a task per file: each task costs a few hand-offs between
        # the client, the scheduler and a worker, which a file's work does not dwarf.
        threads = sum(client.nthreads().values()) or 1
        runs = _chunks(jobs_left, threads)
        futures = client.map(_many, [[(j[1], j[2]) for j in run] for run in runs], chain=chain,
                             quality=quality, pure=False)
        which = {future.key: run for future, run in zip(futures, runs)}
        # The results are fetched as the tasks end, in the client's event loop, rather than
        # one round trip at a time from here.
        for future, outcome in as_completed(futures, with_results=True, raise_errors=False):
            run = which[future.key]
            if future.status != "finished":  # a worker lost, a task that could not run
                failure = outcome[1] if isinstance(outcome, tuple) else outcome
                outcome = [f"{job[1]}: {_describe(failure)}" for job in run]
            for job, error in zip(run, outcome):
                if error is not None:
                    errors[job[0]] = error
                bar.step(error)
    _remove_leftovers(out_dir, [job[2] for job in jobs_left])
    bar.finish()

    return [BatchResult(given, None if place in errors else output, place not in errors,
                        errors.get(place)) for place, (given, output, _) in enumerate(plan)]
