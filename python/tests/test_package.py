"""The package as a user and an editor see it: one function per entry of the table, with
the table's keywords, a docstring with an example that runs, and a stub that is still what
the table gives."""

import ast
import importlib.util
import inspect
import os
import re
from pathlib import Path

import numpy as np
import pytest

import vistrel
from vistrel import _stubgen, _table, _vistrel

from conftest import ROOT, picture

PACKAGE = ROOT / "python" / "vistrel"


def test_the_committed_stub_is_the_tables():
    committed = (PACKAGE / "__init__.pyi").read_text(encoding="utf-8")
    assert committed == _stubgen.render(), (
        "the stub is out of date: python3 -m vistrel._stubgen > python/vistrel/__init__.pyi")
    assert (PACKAGE / "py.typed").exists()
    # Beside the package as it is imported, installed or built, for editors to find.
    imported = Path(vistrel.__file__).parent
    assert (imported / "py.typed").exists() and (imported / "__init__.pyi").exists()
    stub = ast.parse(committed)
    stubbed = {node.name for node in stub.body if isinstance(node, ast.FunctionDef)}
    public = {name for name in vistrel.__all__ if callable(getattr(vistrel, name))
              and not isinstance(getattr(vistrel, name), type)}
    assert stubbed == public


def test_every_entry_is_a_function_with_the_tables_keywords():
    reached = set()
    for row in _vistrel.operations():
        function = getattr(vistrel, row["python_name"])
        parameters = inspect.signature(function).parameters
        for arg in row["arguments"]:
            assert parameters[arg["key"]].kind == inspect.Parameter.POSITIONAL_OR_KEYWORD
        if row["python_flag"]:
            assert parameters[row["python_flag"]].default is False
        assert parameters["out"].kind == inspect.Parameter.KEYWORD_ONLY
        reached.add(row["name"])
    assert reached == {row["name"] for row in _vistrel.operations()}
    assert list(inspect.signature(vistrel.blend).parameters) == [
        "a", "second", "operator", "alpha1", "alpha2", "premultiplied", "out"]


def test_every_docstring_has_an_example_that_runs(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    vistrel.imwrite("photo.png", picture(5, 6, seed=1))
    vistrel.imwrite("back.png", picture(5, 6, seed=2))
    for f in _table.functions():
        doc = getattr(vistrel, f.name).__doc__
        assert f.entry.help in doc and "Example::" in doc
        for arg in f.order:
            words = {"a decimal number": "finite", "a picture file": "array"}.get(
                arg["range"], arg["range"])
            assert arg["key"] in doc and words.split(",")[0] in doc
        example = doc.split("Example::", 1)[1]
        space = {}
        exec(inspect.cleandoc(example), space)
        assert space["r"].shape == (5, 6, 3)
    for name in ["run", "imread", "imwrite", "batch", "vector_targets",
                 "use_vector_target", "set_worker_threads", "worker_threads", "release_memory"]:
        assert "Example::" in getattr(vistrel, name).__doc__, name


def test_the_version_is_the_projects():
    cmake = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    assert vistrel.__version__ == re.search(r"project\(Vistrel VERSION ([0-9.]+)", cmake)[1]


def test_a_flag_selects_its_entry():
    a, b = picture(3, 4, seed=1), picture(3, 4, seed=2)
    plain = vistrel.blend(a, b, "over", 0.5, 0.5)
    flagged = vistrel.blend(a, b, "over", 0.5, 0.5, premultiplied=True)
    np.testing.assert_array_equal(flagged, vistrel.run(
        a, "blend-premultiplied over B 0.5 0.5", pictures={"B": b}))
    assert not np.array_equal(plain, flagged)


def test_the_references_operations_are_the_tables():
    page = (ROOT / "docs" / "python.md").read_text(encoding="utf-8")
    start = "<!-- operations: python3 -m vistrel._stubgen --docs -->\n\n"
    assert start in page and "<!-- end operations -->" in page
    block = page.split(start, 1)[1].split("<!-- end operations -->", 1)[0]
    assert block == _stubgen.render_docs(), (
        "docs/python.md is out of date: python3 -m vistrel._stubgen --docs")


def test_every_operation_of_the_table_reaches_the_package_in_one_pass():
    # An entry without its form would quietly take the slow road; one without a function
    # would be missing from Python. The bytes are checked against the tool in
    # test_operations, on four channels in test_channels.
    names = [e.name for e in _table.entries()]
    assert _vistrel.one_pass_operations() == names
    made = {f.name for f in _table.functions()}
    for e in _table.entries():
        assert e.python_name in made and callable(getattr(vistrel, e.python_name)), e.name


def test_the_build_runs_as_many_jobs_as_the_cores_it_may_use(monkeypatch, tmp_path):
    if not hasattr(os, "sched_setaffinity"):
        pytest.skip("no processor affinity here")
    import setuptools
    monkeypatch.setattr(setuptools, "setup", lambda **_: None)
    spec = importlib.util.spec_from_file_location("_vistrel_setup", ROOT / "python" / "setup.py")
    setup = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(setup)
    commands = []
    monkeypatch.setattr(setup.subprocess, "run", lambda command, **_: commands.append(command))
    monkeypatch.delenv("CMAKE_BUILD_PARALLEL_LEVEL", raising=False)
    build = setup.CMakeBuild(setuptools.Distribution())
    build.initialize_options()
    build.build_temp = str(tmp_path)
    build.build_lib = str(tmp_path)
    build.parallel = None
    build.extensions = []
    saved = os.sched_getaffinity(0)
    try:
        os.sched_setaffinity(0, {min(saved)})
        build.build_extension(setup.CMakeExtension("vistrel._vistrel"))
    finally:
        os.sched_setaffinity(0, saved)
    jobs = commands[-1][commands[-1].index("-j") + 1]
    assert jobs == "1", commands[-1]
