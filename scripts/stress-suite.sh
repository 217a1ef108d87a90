#!/usr/bin/env bash
# Runs the whole suite RUNS times in a row on a fresh clone of this
# repository's committed state while a second clone runs the suite in a loop
# beside it; prints one line per run, then how the runs beside went. A check
# that the suite holds up on a busy machine, outside `make test`.
#   stress-suite.sh [RUNS] [JOBS]
# JOBS is ctest's parallelism for both copies (default: as `make test`);
# BUILD_JOBS (default 4) is the build's. Logs of failed runs are kept.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(git -C "$here" rev-parse --show-toplevel)
runs=${1:-10}
jobs=${2:-$(nproc)}
build_jobs=${BUILD_JOBS:-4}

work=$(mktemp -d)
logs=$(mktemp -d "${TMPDIR:-/tmp}/stress-suite-logs.XXXXXX")
beside=
cleanup() {
  touch "$work/stop"
  if [[ -n $beside ]]; then
    wait "$beside" 2>/dev/null || true
    local all bad
    all=$(grep -c '^beside ' "$work/beside-runs" || true)
    bad=$(grep -c '^beside [0-9]*: FAILED' "$work/beside-runs" || true)
    echo "beside: $all runs, $bad failed"
    rm -rf "$work"
    ((bad == 0)) || exit 1
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# The suite once in its own namespace; prints ctest's summary line, or the
# failed tests' names, and returns ctest's status.
suite_once() {
  local build=$1 log=$2 status=0
  "$repo/scripts/in-netns.sh" ctest --test-dir "$build" --output-on-failure -j "$jobs" >"$log" 2>&1 || status=$?
  return "$status"
}

summary() {
  local log=$1 line
  line=$(grep -E '^[0-9]+% tests passed' "$log" | tail -1)
  echo "${line:-no summary from ctest}"
  sed -n '/^The following tests FAILED:/,$p' "$log" | grep -E '^\s+[0-9]+ - ' | sed 's/^\s*/    /' || true
}

commit=$(git -C "$repo" rev-parse HEAD)
echo "commit ${commit:0:7}, ctest -j $jobs, build -j $build_jobs, logs in $logs"
for copy in suite beside; do
  git clone --quiet --no-hardlinks "$repo" "$work/$copy"
  git -C "$work/$copy" checkout --quiet --detach "$commit"
  if ! make -C "$work/$copy" build JOBS="$build_jobs" >"$logs/build-$copy.log" 2>&1; then
    echo "the $copy copy did not build; see $logs/build-$copy.log" >&2
    exit 1
  fi
done

touch "$work/beside-runs"
(
  n=0
  while [[ ! -e $work/stop ]]; do
    n=$((n + 1))
    if ! suite_once "$work/beside/build" "$logs/beside-$n.log"; then
      echo "beside $n: FAILED: $(summary "$logs/beside-$n.log")" | tee -a "$work/beside-runs" >&2
    else
      echo "beside $n: passed" >>"$work/beside-runs"
      rm -f "$logs/beside-$n.log"
    fi
  done
) &
beside=$!

failed=0
for ((run = 1; run <= runs; run++)); do
  start=$SECONDS
  log=$logs/run-$run.log
  if suite_once "$work/suite/build" "$log"; then
    echo "run $run/$runs: passed in $((SECONDS - start)) s: $(summary "$log")"
    rm -f "$log"
  else
    failed=$((failed + 1))
    echo "run $run/$runs: FAILED in $((SECONDS - start)) s: $(summary "$log")"
  fi
  echo "  load: $(cut -d' ' -f1-3 /proc/loadavg)"
done
echo "$((runs - failed)) of $runs runs passed"
((failed == 0)) && rmdir "$logs" 2>/dev/null || true
exit $((failed > 0))
