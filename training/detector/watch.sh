#!/bin/bash
# Measures every new checkpoint of running detector trainers, one at a time, for as long as
# it runs (ONCE=1: one pass), appending to LOG (default logs/watch.log in the cache). Each checkpoint is copied to RUN-stepN.pt, calibrated on the
# validation scenes at its size and measured through the C++ detector: evaluate.py
# (held-out, br-scenes), operating_point.py against the shipped files on the validation
# scenes, miss causes and box fit on held-out. watch_summary.py reads the log as a table.
#
#   cd training/detector && LOG=~/.cache/tavrin-anpr/training/detector/logs/watch-s14.log \
#       setsid nohup nice -n 12 ./watch.sh s14p-640:640 s13w-320:320 &
#
# A checkpoint already named in LOG is not measured again, and only one watch writes a LOG.
set -u
[ $# -gt 0 ] || { echo "usage: $0 RUN:SIZE [RUN:SIZE ...]" >&2; exit 2; }
cd "$(dirname "$0")"
D=${TAVRIN_TRAINING_CACHE:-$HOME/.cache/tavrin-anpr/training}/detector
LOG=${LOG:-$D/logs/watch.log}
CPP=${CPP:-../../build-bench/bin/detector_eval}
[ -x "$CPP" ] || { echo "$CPP is not built (scripts/build.sh build-bench -DTAVRIN_BUILD_BENCH=ON)" >&2; exit 2; }
mkdir -p "$(dirname "$LOG")"
exec 9>>"$LOG.lock"
flock -n 9 || { echo "another watch.sh is writing $LOG" >&2; exit 1; }
exec >>"$LOG" 2>&1
export OPENBLAS_NUM_THREADS=1 OMP_WAIT_POLICY=PASSIVE
filter() { grep -v -i warn | grep -v _C._jit | grep -v "^speed"; }
measure() {  # snapshot size
  local snap=$1 size=$2
  echo "== $(date +%H:%M) $snap"
  /usr/bin/python3 calibrate.py --weights "$snap" --sizes "$size" --out "$snap.cal.json" 2>&1 | filter
  /usr/bin/python3 evaluate.py --cpp "$CPP" --weights "$snap" --calibration "$snap.cal.json" \
      --sizes "$size" 2>&1 | filter
  /usr/bin/python3 operating_point.py --cpp "$CPP" --weights "$snap" --calibration "$snap.cal.json" \
      --sizes "$size" --heldout "$D/validation" 2>&1 | filter
  /usr/bin/python3 miss_analysis.py --cpp "$CPP" --weights "$snap" --calibration "$snap.cal.json" \
      --sizes "$size" 2>&1 | grep "^== \|  misses:\|  box fit\|^    .*per scene"
}
while true; do
  for run in "$@"; do
    prefix=${run%%:*}; size=${run##*:}; ck=$D/$prefix.pt
    [ -f "$ck" ] || continue
    step=$(/usr/bin/python3 -c "import torch, sys; print(torch.load(sys.argv[1], map_location='cpu')['step'])" "$ck" 2>/dev/null) || continue
    snap=$D/$prefix-step$step.pt
    grep -q "$snap\$" "$LOG" 2>/dev/null && continue
    [ -f "$snap" ] || cp "$ck" "$snap"
    cp calibration.json "$snap.cal.json"  # the other size keeps the shipped calibration
    measure "$snap" "$size"
  done
  [ -n "${ONCE:-}" ] && break
  sleep 60
done
