# Shared by the scripts: install Debian packages that are missing.
# Usage: need_packages pkg...
need_packages() {
  local missing=()
  local p
  for p in "$@"; do
    # A name without an architecture means the machine's own (or "all"): an arm64 copy of a
    # package that is not multiarch may stand where the native one was.
    case $p in
      *:*) dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q "install ok installed" ||
        missing+=("$p") ;;
      *) dpkg-query -W -f='${Status} ${Architecture}\n' "$p" 2>/dev/null |
        grep -qE "install ok installed ($(dpkg --print-architecture)|all)$" || missing+=("$p") ;;
    esac
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local note=""
  case " ${missing[*]} " in
    *" locales-all "*) note=" (locales-all may upgrade the C library, libc6, to its own version)" ;;
  esac
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages${note}. Install them with:" >&2
    echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
  echo "Installing ${#missing[@]} packages, a few minutes: ${missing[*]}${note}"
  # Another apt (an unattended upgrade, a second terminal) may hold the locks: wait for it.
  apt_quietly update
  apt_quietly install -y --no-install-recommends "${missing[@]}"
}

# Runs apt-get with its output kept short, waiting up to ten minutes for the locks another
# apt or dpkg holds; on failure shows what apt said and stops the script.
apt_quietly() {
  local out waited=0
  while ! out=$(DEBIAN_FRONTEND=noninteractive apt-get -qq -o DPkg::Lock::Timeout=600 \
    -o Dpkg::Use-Pty=0 "$@" 2>&1); do
    # The package lists' lock has no timeout of its own.
    if grep -q "Could not get lock" <<<"$out" && [ $waited -lt 600 ]; then
      [ $waited -eq 0 ] && echo "Waiting for another package manager to finish..."
      sleep 5
      waited=$((waited + 5))
      continue
    fi
    printf '%s\n' "$out" >&2
    echo "apt-get $1 failed" >&2
    exit 1
  done
}

# The packages every build, test and run of the demo needs. locales-all gives the tests of
# the text conversions a locale whose decimal separator is a comma; tools/MakeGallery writes
# the gallery's PNG files through zlib (zlib1g-dev); a test builds the API reference with
# doxygen, so that no warning creeps in; the demo shows its layouts' fonts in faces of the
# same widths (fonts-liberation2), which a test checks. Picture files go through libpng and
# libjpeg-turbo; the tests check our JPEG files against TurboJPEG's decoder (libturbojpeg0-dev).
# The vector kernels are written on Highway (libhwy-dev) and share rows among worker threads
# through oneTBB (libtbb-dev). PNG's rows are deflated and inflated by ISA-L (libisal-dev).
BASE_PACKAGES=(cmake ninja-build g++ libgtest-dev libgmock-dev qt6-base-dev libgl-dev locales-all
               zlib1g-dev doxygen fonts-liberation2 libpng-dev libjpeg62-turbo-dev libturbojpeg0-dev
               libhwy-dev libtbb-dev libisal-dev)
# The vistrel tool parses its command line with CLI11.
BASE_PACKAGES+=(libcli11-dev)
# The tests check that the metadata in the PNG files written passes pngcheck, and that
# libjpeg-turbo's djpeg reads the JPEG files written without a warning.
BASE_PACKAGES+=(pngcheck libjpeg-turbo-progs)
# The component's tests compare premultiplied compositing on four channels with pixman.
BASE_PACKAGES+=(pkg-config libpixman-1-dev)

# The Python package: the interpreter's headers, pybind11, numpy, and what installs it with
# pip offline (venv, setuptools, wheel); its tests run under pytest, the batch's on Dask.
PYTHON_PACKAGES=(python3-dev pybind11-dev python3-pybind11 python3-numpy python3-pytest
                 python3-venv python3-setuptools python3-wheel python3-dask python3-distributed)
BASE_PACKAGES+=("${PYTHON_PACKAGES[@]}")
# The Python benchmark's peer.
PYTHON_BENCH_PACKAGES=(python3-opencv)

# For scripts/corpus: apt-get brings the source packages of the test pictures; tar unpacks them
# (xz-utils for the .tar.xz ones).
CORPUS_PACKAGES=(apt tar xz-utils)

# For scripts/docs: the API reference.
DOC_PACKAGES=(doxygen)

# Only for running the demo where there is no display: a virtual X server, the cookie
# tool its wrapper script needs, xwininfo to see the window come up (x11-utils) and
# ImageMagick's import to take its picture.
HEADLESS_PACKAGES=(xvfb xauth x11-utils imagemagick)

# For scripts/demo and scripts/clean-system, run as bash -c "$DEMO_GRAB" grab PROGRAM SHOT
# inside a virtual X server: starts the program, waits until its main window is on the screen
# and has painted, grabs that window into SHOT, then ends the program.
DEMO_GRAB='
set -u
"$1" &
pid=$!
title="TVistrel Demonstration"
for _ in $(seq 200); do
  if xwininfo -name "$title" 2>/dev/null | grep -q "Map State: IsViewable"; then
    sleep 1
    import -window "$title" "$2"
    break
  fi
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
[ -s "$2" ]
'

# What scripts/bench needs: the benchmark library and the libraries it compares with
# (OpenCV's imgcodecs, in libopencv-dev, reads and writes the peers' picture files; libspng
# encodes PNG beside it).
BENCH_PACKAGES=(cmake ninja-build g++ pkg-config libbenchmark-dev libopencv-dev libpixman-1-dev
                libpng-dev libjpeg62-turbo-dev libhwy-dev libtbb-dev libcli11-dev libisal-dev
                libspng-dev)
# The tool's benchmarks (bench/cli-bench.sh, and bench/cli-large-bench.sh, which reads peak
# memory through GNU time) time the same work with vips and ImageMagick's convert.
BENCH_PACKAGES+=(libvips-tools imagemagick time)
# Compositing on four channels is compared with libvips' composite.
BENCH_PACKAGES+=(libvips-dev)

# For scripts/package: CPack's Debian generator reads the programs with file and readelf
# (binutils) and names their libraries' packages with dpkg-shlibdeps (dpkg-dev); lintian
# checks the packages made.
PACKAGE_PACKAGES=(dpkg-dev file binutils gzip lintian)
# For scripts/clean-system: a fresh Debian 12 made by debootstrap, to install them into.
CLEAN_SYSTEM_PACKAGES=(debootstrap)
# For the npm package (scripts/package --npm): npm packs it, Node's own test runner checks it.
# Debian's npm is needed only where node is Debian's: a node from elsewhere brings its own npm
# (and cannot stand beside Debian's).
NPM_PACKAGES=(nodejs)
command -v npm >/dev/null 2>&1 || NPM_PACKAGES+=(npm)

# For scripts/web: the WebAssembly build (Debian's Emscripten, with its clang, binaryen and
# node) of the component, which reads Highway's headers from the host's package.
WEB_PACKAGES=(cmake ninja-build emscripten libhwy-dev python3)
# For the page's tests in scripts/test and CI: a headless Chromium driven by Selenium.
WEB_TEST_PACKAGES=(chromium chromium-driver python3-selenium)

# For scripts/cross: Debian's cross compiler for 64-bit ARM, qemu-user to run its programs, and
# the arm64 builds of the libraries the component and its tests link (multiarch packages;
# the arm64 architecture must be enabled, which scripts/cross does).
# ISA-L's arm64 packages cannot be installed beside the amd64 ones the native build needs (they
# are not multiarch): scripts/cross unpacks them into build/aarch64-deps instead.
CROSS_UNPACKED=(libisal2:arm64 libisal-dev:arm64)
CROSS_PACKAGES=(g++-aarch64-linux-gnu qemu-user libhwy-dev:arm64 libtbb-dev:arm64
                libpng-dev:arm64 libjpeg62-turbo-dev:arm64 libturbojpeg0-dev:arm64
                zlib1g-dev:arm64 libgtest-dev:arm64 libgmock-dev:arm64 libpixman-1-dev:arm64)

# Prints "PASSED SKIPPED FAILED" for a ctest log, or fails when the log has no count. ctest's
# own line ("99% tests passed, 1 tests failed out of 973") counts skipped tests as passed;
# they are those its list of tests that did not run marks "(Skipped)".
ctest_counts() {
  local counts failed total skipped
  counts=$(sed -n 's/^[0-9]*% tests passed, \([0-9]*\) tests\{0,1\} failed out of \([0-9]*\).*/\1 \2/p' "$1")
  [ -n "$counts" ] || return 1
  read -r failed total <<<"$counts"
  skipped=$(grep -cE '^[[:space:]]*[0-9]+ - .* \(Skipped\)$' "$1" || true)
  echo "$((total - failed - skipped)) $skipped $failed"
}

# For the tool's benchmarks: builds the tool alone, optimised and without assertions, in
# build/cli-bench, its output added to the log file $1; on failure shows the log and stops.
# Prints the tool's path.
build_bench_tool() {
  local build=build/cli-bench
  if ! { cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DVISTREL_BUILD_TESTS=OFF -DVISTREL_BUILD_DEMO=OFF \
    -DVISTREL_BUILD_TOOLS=OFF -DVISTREL_INSTALL=OFF &&
    cmake --build "$build" -j "$(nproc)" --target vistrel; } >>"$1" 2>&1; then
    cat "$1" >&2
    exit 1
  fi
  echo "$PWD/$build/cli/vistrel"
}

# For the packages' checks: the tool of the default preset (built if missing), whose bytes the
# packages must give. Prints its path.
default_tool() {
  local tool=build/default/cli/vistrel
  if [ ! -x "$tool" ]; then
    cmake --preset default >/dev/null
    cmake --build --preset default -j "${JOBS:-$(nproc)}" --target vistrel >/dev/null
  fi
  echo "$PWD/$tool"
}
