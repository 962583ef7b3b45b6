#!/usr/bin/env bash
# The vistrel tool's single-file form on one large picture (8000 x 6000, two smooth fractals
# one above the other through JPEG at quality 90, as that JPEG and as PNG) against vips and ImageMagick's
# convert: negate, and one pass of a 3 x 3 erosion, each into the input's format. Every
# program runs at its default threads (ours: every core). Wall time, the best of a few runs,
# as the peer's time over ours (above 1: we are faster), and the peak memory (resident set)
# of each, as ours over the peer's (below 1: we take less), all measured in this run.
#
# JPEG is written at quality 90 by all. PNG: vips at our zlib level (PngCompressionLevel in
# platform/pictures/PngCodec.h) with Paeth's filter, convert at that level with its adaptive filters,
# as in bench/cli-bench.sh.
#
# Usage: bench/cli-large-bench.sh [RUNS]     (RUNS: timed runs per row, 3 by default)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh
need_packages "${BENCH_PACKAGES[@]}"

runs=${1:-3}
jobs=$(nproc)
work=build/bench/cli-large-bench
log=$work/log.txt
mkdir -p "$work"
: >"$log"
tool=$(build_bench_tool "$log") || exit 1
convert=$(command -v convert-im6.q16 || command -v convert)

if [ ! -s "$work/big.png" ] || [ ! -s "$work/big.jpg" ]; then
  echo "making the 8000 x 6000 picture in $work" >&2
  # In two halves: Debian's ImageMagick caps the memory of one picture below a whole one.
  for half in 0 1; do
    "$convert" -seed $((11 + half)) -size 8000x3000 plasma:fractal -blur 0x1.5 -depth 8 \
      "$work/half$half.ppm"
  done
  vips join "$work/half0.ppm" "$work/half1.ppm" "$work/big.jpg[Q=90]" vertical
  rm -f "$work"/half*.ppm
  # Our own PNG writer: an 8-bit RGB file, the form every program here reads.
  "$tool" "$work/big.jpg" "$work/big.png" add 0
fi

level=$(sed -n 's/.*PngCompressionLevel = \([0-9]\);.*/\1/p' platform/pictures/PngCodec.h)
if [ -z "$level" ]; then
  echo "cannot find PngCompressionLevel in platform/pictures/PngCodec.h" >&2
  exit 1
fi

# The best wall time and the largest peak memory (KB) of $runs runs of "$@".
measure() {
  local best="" peak=0 i line t m
  for ((i = 0; i < runs; i++)); do
    rm -f "$work"/out.*
    line=$(/usr/bin/time -f "%e %M" "$@" 2>&1 >>"$log" | tail -1)
    t=${line% *}
    m=${line#* }
    if [ -z "$best" ] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$t; fi
    [ "$m" -gt "$peak" ] && peak=$m
  done
  echo "$best $peak"
}

row() {
  local name=$1 format=$2 ours=$3 vips=$4 im=$5
  local in=$work/big.$format out=$work/out.$format o v m
  local vips_out=$out im_out=(-quality 90 "$out")
  if [ "$format" = png ]; then
    vips_out="$out[compression=$level,filter=paeth]"
    im_out=(-quality "${level}5" "$out")
  else
    vips_out="$out[Q=90]"
  fi
  # shellcheck disable=SC2086
  o=$(measure "$tool" "$in" "$out" $ours)
  # shellcheck disable=SC2086
  v=$(measure vips $vips "$in" "$vips_out" ${vips_args:-})
  # shellcheck disable=SC2086
  m=$(measure "$convert" "$in" $im "${im_out[@]}")
  read -r ot om <<<"$o"
  read -r vt vm <<<"$v"
  read -r mt mm <<<"$m"
  awk -v n="$name" -v ot="$ot" -v om="$om" -v vt="$vt" -v vm="$vm" -v mt="$mt" -v mm="$mm" \
    'BEGIN { printf "%-34s %7.2f %7.0f %8.2f %8.2f %9.2f %9.2f\n", n, ot, om / 1024, vt / ot, om / vm, mt / ot, om / mm }'
}

echo "processor: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), $jobs cores"
echo "one picture of 8000 x 6000, best of $runs runs; log: $log"
printf '%-34s %7s %7s %8s %8s %9s %9s\n' "row" "ours s" "ours MB" "/vips" "mem/vips" "/convert" \
  "mem/conv"
for format in jpg png; do
  vips_args="" row "negate $format (not; invert; -negate)" "$format" "not" "invert" "-negate"
  vips_args="3 3 0" row "erode 3x3 $format (erode 1; rank; Erode)" "$format" "erode 1" "rank" \
    "-morphology Erode Square:1"
done
echo
echo "/vips, /convert: the peer's wall time over ours (above 1: we are faster)"
echo "mem/vips, mem/conv: our peak resident memory over the peer's (below 1: we take less)"
