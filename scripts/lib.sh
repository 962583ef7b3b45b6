# Shared by the scripts: install Debian packages that are missing.
# Usage: need_packages pkg...
need_packages() {
  local missing=()
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages. Install them with:" >&2
    echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
  echo "Installing: ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# The packages every build, test and run of the demo needs. locales-all gives the tests of
# the text conversions a locale whose decimal separator is a comma; tools/MakeGallery writes
# the gallery's PNG files through zlib (zlib1g-dev); a test builds the API reference with
# doxygen, so that no warning creeps in.
BASE_PACKAGES=(cmake ninja-build g++ libgtest-dev libgmock-dev qt6-base-dev libgl-dev locales-all
               zlib1g-dev doxygen)
# The vistrel tool parses its command line with CLI11; its tests check the JPEG files it
# writes with libjpeg-turbo's own decoder.
BASE_PACKAGES+=(libcli11-dev libturbojpeg0-dev)

# For scripts/docs: the API reference.
DOC_PACKAGES=(doxygen)

# Only for running the demo where there is no display: a virtual X server, the cookie
# tool its wrapper script needs.
HEADLESS_PACKAGES=(xvfb xauth)

# What scripts/bench needs: the benchmark library and the two libraries it compares with.
BENCH_PACKAGES=(cmake ninja-build g++ pkg-config libbenchmark-dev libopencv-dev libpixman-1-dev)
# The tool's batch benchmark (bench/cli-bench.sh) times the same work with vips and
# ImageMagick's convert.
BENCH_PACKAGES+=(libvips-tools imagemagick)
