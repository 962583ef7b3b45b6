#!/bin/sh
# Builds the API reference as scripts/docs does, into the folder given, from the top of the
# source tree (the working directory). Every doxygen warning fails. Exits 77, which the test
# takes as skipped, when doxygen is not installed.
set -eu
Out=$1
if ! command -v doxygen >/dev/null 2>&1; then
  echo "doxygen is not installed (scripts/docs installs it): skipped"
  exit 77
fi
rm -rf "$Out"
mkdir -p "$Out"
{ cat docs/Doxyfile; echo "OUTPUT_DIRECTORY = $Out"; } | doxygen -
