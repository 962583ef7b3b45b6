#!/usr/bin/env bash
# The vistrel tool's batch form against vips and ImageMagick's convert, on the same 200
# pictures of 1024 x 768 PNG: negate, add a constant, mirror left to right, and a 3 x 3
# erosion. Wall time of the whole batch, the best of a few runs, as the peer's time over
# ours (above 1: we are faster), all measured in this run.
#
# The peers write PNG at the zlib level our files match in size (PngCompressionLevel in
# platform/pictures/PngCodec.h), vips with Paeth's filter on every row (ours picks Sub, Up or Paeth
# row by row and deflates with ISA-L).
# vistrel runs one process over all files with a thread per core; the peers, which take one
# file a call, run one process per file, as many at once as there are cores, each on one
# thread (VIPS_CONCURRENCY=1, MAGICK_THREAD_LIMIT=1), so that they do not oversubscribe.
#
# Usage: bench/cli-bench.sh [RUNS]     (RUNS: timed runs per row, 3 by default)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh
need_packages "${BENCH_PACKAGES[@]}"

runs=${1:-3}
count=200
jobs=$(nproc)
work=build/bench/cli-bench
log=$work/log.txt
mkdir -p "$work"
: >"$log"
tool=$(build_bench_tool "$log") || exit 1
# ImageMagick's own program, wherever a wrapper of that name stands first on the path.
convert=$(command -v convert-im6.q16 || command -v convert)

# The pictures: a smooth fractal, 8 bits a channel, and copies of it rolled by different
# amounts, so that no two files are the same.
pictures=$work/pictures
if [ "$(find "$pictures" -name '*.png' 2>/dev/null | wc -l)" -ne "$count" ]; then
  rm -rf "$pictures"
  mkdir -p "$pictures"
  echo "making $count pictures of 1024 x 768 in $pictures" >&2
  "$convert" -seed 7 -size 1024x768 plasma:fractal -blur 0x1.5 -depth 8 "$work/base.png"
  seq 0 $((count - 1)) | xargs -P "$jobs" -I{} sh -c \
    '"$1" "$2" -roll +$(($3 * 5))+$(($3 * 3)) -depth 8 -quality 65 "$4/p$(printf %03d "$3").png"' \
    sh "$convert" "$work/base.png" {} "$pictures"
fi

level=$(sed -n 's/.*PngCompressionLevel = \([0-9]\);.*/\1/p' platform/pictures/PngCodec.h)
if [ -z "$level" ]; then
  echo "cannot find PngCompressionLevel in platform/pictures/PngCodec.h" >&2
  exit 1
fi

now() { date +%s.%N; }
# The best of $runs wall times of "$@", each into an empty output folder.
best() {
  local best_time="" t0 t1 t i
  for ((i = 0; i < runs; i++)); do
    rm -rf "$work/out"
    mkdir -p "$work/out"
    t0=$(now)
    "$@" >>"$log" 2>&1
    t1=$(now)
    t=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
    if [ -z "$best_time" ] || awk -v t="$t" -v b="$best_time" 'BEGIN { exit !(t < b) }'; then
      best_time=$t
    fi
  done
  echo "$best_time"
}

ours() { "$tool" --out-dir "$work/out" "$pictures"/*.png -- "$@"; }
# One process per file, $jobs at once: the peer command is "$@" with IN and OUT put in.
each() {
  find "$pictures" -name '*.png' -print0 | VIPS_CONCURRENCY=1 MAGICK_THREAD_LIMIT=1 \
    xargs -0 -P "$jobs" -I{} sh -c 'in=$1; out=$2/$(basename "$1"); shift 2; eval "$@"' \
    sh {} "$work/out" "$@"
}
vips_png='"$out[compression='$level',filter=paeth]"'
# ImageMagick's PNG quality: the tens the zlib level, the units the filter. Its Paeth-only
# setting (4) writes files the size of unfiltered ones in the version Debian 12 has, so it
# gets its adaptive filtering (5), whose files are within 0.1% of ours and which costs it
# more time than Paeth alone.
im_png="-quality ${level}5 \"\$out\""

row() {
  local name=$1 ours_args=$2 vips_cmd=$3 im_cmd=$4
  local t_ours t_vips t_im
  # shellcheck disable=SC2086
  t_ours=$(best ours $ours_args)
  t_vips=$(best each "vips $vips_cmd")
  t_im=$(best each "\"$convert\" \"\$in\" $im_cmd")
  awk -v n="$name" -v o="$t_ours" -v v="$t_vips" -v m="$t_im" \
    'BEGIN { printf "%-52s %8.2f %10.2f\n", n, v / o, m / o }'
}

echo "processor: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), $jobs cores"
echo "$count pictures of 1024 x 768 PNG written at zlib level $level, Paeth filter; peer's wall time / ours (best of $runs runs); log: $log"
printf '%-52s %8s %10s\n' "batch row (ours; vips; convert)" "/vips" "/convert"
row "negate (not; invert; -negate)" "not" \
  "invert \"\$in\" $vips_png" "-negate $im_png"
row "add 20 (add 20; linear 1 20; -evaluate add)" "add 20" \
  "linear \"\$in\" $vips_png 1 20 --uchar" "-evaluate add 7.8431% $im_png"
row "mirror left-right (mirror horizontal; flip; -flop)" "mirror horizontal" \
  "flip \"\$in\" $vips_png horizontal" "-flop $im_png"
row "erode 3x3 (ours by majority; theirs per-channel min)" "erode 1" \
  "rank \"\$in\" $vips_png 3 3 0" "-morphology Erode Square:1 $im_png"
