#!/usr/bin/env bash
# Runs the fuzz targets of a fuzz build with afl-fuzz, each first replaying
# its corpus, then fuzzing for SECONDS, at most JOBS at a time.
#   scripts/fuzz.sh BUILD SECONDS [JOBS] [TARGET...]
# Findings are left in BUILD/fuzz-out/<target>/default/crashes; the exit
# status is 1 when any target crashed on its corpus or found a crash.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?build folder}
seconds=${2:?seconds per target}
jobs=${3:-4}
shift $(( $# < 3 ? $# : 3 ))
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for dir in fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done
fi

export AFL_NO_UI=1 AFL_SKIP_CPUFREQ=1 AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES=1 AFL_NO_AFFINITY=1 AFL_QUIET=1
export AFL_SKIP_CRASHES=0 AFL_NO_WARN_INSTABILITY=1

run_one() {
  local name=$1 binary="$build/fuzz/${1}_fuzz" out="$build/fuzz-out/$1"
  for input in fuzz/corpus/"$name"/*; do
    if ! "$binary" "$input" >/dev/null 2>&1; then
      echo "$name: the corpus input $input fails"
      return 1
    fi
  done
  rm -rf "$out"
  mkdir -p "$out"
  # Memory is bounded by the code under test; the time limit only ends a hang.
  afl-fuzz -V "$seconds" -m none -t 5000 -i fuzz/corpus/"$name" -o "$out" -- "$binary" >"$out/afl.log" 2>&1 || true
  local stats="$out/default/fuzzer_stats"
  local execs crashes hangs
  execs=$(awk -F': *' '/^execs_done/ {print $2}' "$stats" 2>/dev/null || echo 0)
  crashes=$(find "$out/default/crashes" -type f -name 'id:*' 2>/dev/null | wc -l)
  hangs=$(find "$out/default/hangs" -type f -name 'id:*' 2>/dev/null | wc -l)
  echo "$name: ${seconds}s, ${execs:-0} runs, $crashes crashes, $hangs hangs"
  [ "$crashes" -eq 0 ]
}

status=0
pids=()
names=()
for name in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  run_one "$name" > "$build/fuzz-$name.result" 2>&1 &
  pids+=($!)
  names+=("$name")
done
for i in "${!pids[@]}"; do
  if ! wait "${pids[$i]}"; then status=1; fi
  cat "$build/fuzz-${names[$i]}.result"
done
exit $status
