#!/usr/bin/env bash
# The wheel installs offline into a fresh environment of any CPython of its minor version,
# whatever that interpreter's prefix, and is refused by one of another version.
# Usage: Wheel.sh WHEEL TOOL PICTURE PYTHON...
#   TOOL (the vistrel tool) and PICTURE give the bytes a call must match.
# Each interpreter gets two environments: one without numpy (the import and the package's
# metadata need none; a call says numpy is missing), and one that sees Debian's numpy (built
# for the same minor version) through a path file, where a chain must give the tool's bytes.
set -uo pipefail
wheel=$(realpath "$1") tool=$(realpath "$2") picture=$(realpath "$3")
shift 3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
tag=$(basename "$wheel" | sed -n 's/^[^-]*-[^-]*-\(cp[0-9]*\)-.*/\1/p')
version=$(basename "$wheel" | cut -d- -f2)
debian_numpy=/usr/lib/python3/dist-packages/numpy
failed=0
say() { echo "$1"; }
fail() { echo "FAIL $1"; failed=1; }

chain="add 20 mirror horizontal erode 1 multiply 1.1"
"$tool" "$picture" "$scratch/tool.bmp" $chain || { echo "the tool failed"; exit 1; }

n=0
for python in "$@"; do
  n=$((n + 1))
  own=$("$python" -c 'import sys; print("cp%d%d" % sys.version_info[:2])')
  where=$("$python" -c 'import sys; print(sys.base_prefix)')
  env=$scratch/env$n
  if ! "$python" -m venv "$env/bare" || ! "$python" -m venv "$env/numpy"; then
    fail "$python: no venv"
    continue
  fi
  if [ "$own" != "$tag" ]; then
    if "$env/bare/bin/python" -m pip install -q --no-index --no-deps "$wheel" 2>/dev/null; then
      fail "$python ($own, $where) installed a $tag wheel"
    else
      say "ok   $python ($own, $where): refuses the $tag wheel"
    fi
    continue
  fi
  # Without numpy: the package imports, knows its version and its operations.
  if "$env/bare/bin/python" -m pip install -q --no-index --no-deps "$wheel" &&
    out=$(cd "$scratch" && "$env/bare/bin/python" - "$version" <<'PY'
import importlib.util, sys
assert importlib.util.find_spec("numpy") is None, "numpy is there"
import vistrel
assert vistrel.__version__ == sys.argv[1], vistrel.__version__
assert callable(vistrel.erode) and "erode" in vistrel.__all__
try:
    vistrel.add([[[1, 2, 3]]], 5)
except ModuleNotFoundError as e:
    assert e.name == "numpy", e
else:
    raise AssertionError("a call without numpy did not say so")
print(vistrel.__file__)
PY
    ); then
    say "ok   $python ($where), no numpy: imports $version from ${out#"$scratch"/}"
  else
    fail "$python ($where), no numpy: $out"
  fi
  # With Debian's numpy: pip sees it installed, a chain gives the tool's bytes.
  if [ ! -d "$debian_numpy" ]; then
    say "skip $python: Debian's numpy (python3-numpy) is not installed"
    continue
  fi
  site=$("$env/numpy/bin/python" -c 'import sysconfig; print(sysconfig.get_path("platlib"))')
  mkdir -p "$env/debian-numpy"
  ln -s "$debian_numpy" "$env/debian-numpy/numpy"
  for info in "$debian_numpy"-*.egg-info "$debian_numpy"-*.dist-info; do
    [ -e "$info" ] && ln -s "$info" "$env/debian-numpy/"
  done
  echo "$env/debian-numpy" >"$site/debian-numpy.pth"
  if "$env/numpy/bin/python" -m pip install -q --no-index "$wheel" &&
    out=$(cd "$scratch" && "$env/numpy/bin/python" - "$picture" "$chain" tool.bmp <<'PY'
import sys
import numpy
import vistrel
picture, chain, expected = sys.argv[1:]
result = vistrel.run(vistrel.imread(picture), chain)
assert numpy.array_equal(result, vistrel.imread(expected)), "not the tool's bytes"
print(numpy.__version__)
PY
    ); then
    say "ok   $python ($where), Debian's numpy $out: the tool's bytes"
  else
    fail "$python ($where), with numpy: $out"
  fi
done
exit $failed
