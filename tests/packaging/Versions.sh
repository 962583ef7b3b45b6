#!/usr/bin/env bash
# Every front reports the version CMake's project() gives, so one number names a release.
# Usage: Versions.sh VERSION SOURCE_DIR BINARY_DIR TOOL [PYTHON]
set -uo pipefail
version=$1 source=$2 binary=$3 tool=$4 python=${5:-}
failed=0
check() {  # check WHAT FOUND
  if [ "$2" = "$version" ]; then
    echo "ok   $1: $2"
  else
    echo "FAIL $1: '$2', not $version"
    failed=1
  fi
}

check "vistrel --version" "$("$tool" --version | sed -n 's/^vistrel //p')"
check "the manual page" "$("$tool" --manual | sed -n 's/^\.TH VISTREL 1 "[^"]*" "vistrel \([^"]*\)".*/\1/p')"
check "the CMake package" "$(sed -n 's/^set(PACKAGE_VERSION "\(.*\)")$/\1/p' "$binary/VistrelConfigVersion.cmake")"
check "vistrel.pc" "$(sed -n 's/^Version: //p' "$binary/vistrel.pc")"
check "the Debian packages" "$(sed -n 's/^set(CPACK_DEBIAN_PACKAGE_VERSION "\(.*\)")$/\1/p' "$binary/CPackConfig.cmake")"
check "CHANGELOG.md" "$(sed -n 's/^## \([0-9][0-9.]*\).*/\1/p' "$source/CHANGELOG.md" | head -n 1)"
if [ -n "$python" ]; then
  check "the Python package's metadata" \
    "$(cd "$source/python" && "$python" setup.py --version 2>/dev/null | tail -n 1)"
  check "vistrel.__version__" "$(PYTHONPATH="$binary/python/package" PYTHONDONTWRITEBYTECODE=1 \
    "$python" -c 'import vistrel; print(vistrel.__version__)')"
fi
exit $failed
