#!/usr/bin/env bash
# Starts the program inside a private network namespace, so that its
# discovery broadcasts stay on this machine, with a simulated board beside it
# to pair with (its code is printed). The window appears on the current X
# display.
set -euo pipefail
build=${1:-build}
if [[ -z ${DISPLAY:-} ]]; then
  echo "DISPLAY ayarlı değil: pencere için bir X ekranı gerekli." >&2
  exit 1
fi
exec ./scripts/in-netns.sh bash -c '
  build=$1
  state=$(mktemp -d)
  trap "kill \$sim 2>/dev/null; rm -rf \"\$state\"" EXIT
  "$build/sim/tahta-sim" --bind 0.0.0.0 --name "Deneme Tahtası" --code 123456 --state-dir "$state" >/dev/null &
  sim=$!
  echo "Deneme tahtası çalışıyor (kod 123456)."
  "$build/zerlavo-vedovizi"
' run-demo "$build"
