#!/usr/bin/env bash
# The JPEG reader's bounds on work and memory, measured on the tool: small files that state
# 16384 x 16384 pictures (bench/jpeg_bombs.py: a thousand scans in grey and in colour, a
# Huffman-coded file of 158 bytes and an arithmetic-coded one of 5 kB), each read from the
# file and through a pipe, which cannot tell its length; beside them what encoders write of
# large photographs, which must still be read: a progressive 8192 x 6144 picture in full
# colour (4:4:4) and a 2000 x 1500 one of 84 scans, both by libjpeg-turbo's cjpeg. For each:
# the wall time and the peak memory (resident set) of one run, the exit status and the first
# words of what the tool said. The picture of 16384 x 16384 itself would take 805 MB.
#
# Usage: bench/jpeg-bombs.sh
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh
need_packages "${BENCH_PACKAGES[@]}" libjpeg-turbo-progs

work=build/bench/jpeg-bombs
log=$work/log.txt
mkdir -p "$work"
: >"$log"
tool=$(build_bench_tool "$log") || exit 1

python3 bench/jpeg_bombs.py "$work"
if [ ! -s "$work/photo-444.jpg" ] || [ ! -s "$work/scans-84.jpg" ]; then
  echo "making the photographs in $work" >&2
  python3 - "$work" <<'EOF'
import random, sys
out = sys.argv[1]
random.seed(3)
def ppm(name, width, height):
    # Shading across, noise in every pixel, and each row a shifted copy of one long row.
    base = bytes((x * 255 // (width + 300) + random.randrange(24)) & 255
                 for x in range(3 * (width + 300)))
    with open(f"{out}/{name}", "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (width, height))
        for y in range(height):
            at = 3 * ((y * 7) % 300)
            f.write(base[at:at + 3 * width])
ppm("photo-444.ppm", 8192, 6144)
ppm("scans-84.ppm", 2000, 1500)
# 84 scans: the DC of every colour, 25 single coefficients and the rest of each colour,
# then the refinements.
scans = ["0,1,2: 0 0 0 1;"]
for c in range(3):
    scans += [f"{c}: {k} {k} 0 1;" for k in range(1, 26)] + [f"{c}: 26 63 0 1;"]
scans += ["0,1,2: 0 0 1 0;", "0: 1 5 1 0;", "0: 6 63 1 0;", "1: 1 63 1 0;", "2: 1 63 1 0;"]
open(f"{out}/scans-84.txt", "w").write("\n".join(scans) + "\n")
EOF
  cjpeg -quality 92 -progressive -sample 1x1 -outfile "$work/photo-444.jpg" "$work/photo-444.ppm"
  cjpeg -quality 90 -sample 1x1 -scans "$work/scans-84.txt" -outfile "$work/scans-84.jpg" \
    "$work/scans-84.ppm"
  rm -f "$work"/*.ppm
fi

printf '%-28s %-5s %8s %9s %5s  %s\n' file from seconds "peak MB" exit "the tool said"
measure() {
  local name=$1 from=$2 status said seconds peak
  rm -f "$work/out.bmp"
  if [ "$from" = file ]; then
    set +e
    /usr/bin/time -f '%e %M' -o "$work/time.txt" "$tool" "$work/$name" "$work/out.bmp" add 0 \
      2>"$work/said.txt"
    status=$?
    set -e
  else
    set +e
    cat "$work/$name" | /usr/bin/time -f '%e %M' -o "$work/time.txt" "$tool" --format bmp - \
      "$work/out.bmp" add 0 2>"$work/said.txt"
    status=$?
    set -e
  fi
  read -r seconds peak < <(tail -n 1 "$work/time.txt")
  said=$(head -c 90 "$work/said.txt" | tr '\n' ' ')
  printf '%-28s %-5s %8s %9d %5s  %s\n' "$name" "$from" "$seconds" $((peak / 1024)) "$status" \
    "${said:-read}"
}
for name in scans-grey-16384.jpg scans-colour-16384.jpg short-huffman-16384.jpg \
  short-arithmetic-16384.jpg photo-444.jpg scans-84.jpg; do
  for from in file pipe; do
    measure "$name" "$from"
  done
done
rm -f "$work/out.bmp" "$work/time.txt" "$work/said.txt"
