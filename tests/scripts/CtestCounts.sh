#!/usr/bin/env bash
# scripts/test's count of a ctest log: skipped tests apart from the passed ones.
set -euo pipefail
. "$1/scripts/lib.sh"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
cat >"$log" <<'LOG'
    Start 1: A.Passes
1/4 Test #1: A.Passes .........................   Passed    0.01 sec
2/4 Test #2: AVX3_DL.A.Skips ..................***Skipped   0.01 sec
3/4 Test #3: AVX3_DL.B.Skips ..................***Skipped   0.01 sec
4/4 Test #4: B.Fails ..........................***Failed    0.01 sec

75% tests passed, 1 tests failed out of 4

Total Test time (real) =   0.05 sec

The following tests did not run:
	  2 - AVX3_DL.A.Skips (Skipped)
	  3 - AVX3_DL.B.Skips (Skipped)

The following tests FAILED:
	  4 - B.Fails (Failed)
LOG
got=$(ctest_counts "$log")
[ "$got" = "1 2 1" ] || { echo "counted '$got', expected '1 2 1'"; exit 1; }
printf '100%% tests passed, 0 tests failed out of 1\n' >"$log"
got=$(ctest_counts "$log")
[ "$got" = "1 0 0" ] || { echo "counted '$got', expected '1 0 0'"; exit 1; }
echo "no count here" >"$log"
if ctest_counts "$log" >/dev/null; then echo "a log without a count gave one"; exit 1; fi
echo ok
