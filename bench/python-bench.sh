#!/usr/bin/env bash
# The Python package's benchmark (bench/python_bench.py): its calls against cv2 and numpy,
# against the held C++ call, one thread a core against one, and the Dask batch against the
# tool's batch form. The module and the tool come from a build of their own, optimised and
# without assertions, as bench/cli-bench.sh builds the tool.
#
# Usage: bench/python-bench.sh [--quick] [--skip-dask]
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh
need_packages "${BENCH_PACKAGES[@]}" "${PYTHON_PACKAGES[@]}" "${PYTHON_BENCH_PACKAGES[@]}"
build=build/python-bench
log=$build/log.txt
mkdir -p "$build"
echo "building the module and the tool (log: $log)"
if ! { cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DVISTREL_BUILD_TESTS=OFF -DVISTREL_BUILD_DEMO=OFF \
  -DVISTREL_BUILD_TOOLS=OFF -DVISTREL_INSTALL=OFF -DVISTREL_BUILD_PYTHON=ON &&
  cmake --build "$build" -j "$(nproc)" --target vistrel _vistrel; } >"$log" 2>&1; then
  cat "$log" >&2
  exit 1
fi
echo "processor: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
PYTHONPATH=$PWD/$build/python/package PYTHONDONTWRITEBYTECODE=1 \
  /usr/bin/python3 bench/python_bench.py --tool "$PWD/$build/cli/vistrel" "$@"
