#!/usr/bin/env bash
# Starts the program inside a private network namespace, so that its
# discovery broadcasts stay on this machine, with a simulated board beside it
# to pair with (its code is printed). The window appears on the current X
# display.
#
# No codec download can succeed inside the namespace, so the codec library
# is prepared first, outside it, by the program's installer mode
# (--kodlayici-hazirla), which only fetches the vendor's file.
#
# What the board is sent (the mirrored picture, the sound, the files) stays
# in its folder after the program ends; the folder is printed.
set -euo pipefail
build=${1:-build}
if [[ -z ${DISPLAY:-} ]]; then
  echo "DISPLAY ayarlı değil: pencere için bir X ekranı gerekli." >&2
  exit 1
fi

local_state=${XDG_DATA_HOME:-$HOME/.local/share}/Velmira
# On failure the installer itself says why.
if ! "$build/zerlavo-vedovizi" --kodlayici-hazirla "$local_state"; then
  echo "Program yine de başlıyor; yansıtma çalışmayabilir."
fi

board_state=$(realpath -m "$build/tahta-sim-klasoru")
mkdir -p "$board_state"
status=0
./scripts/in-netns.sh bash -c '
  build=$1 state=$2
  trap "kill \$sim 2>/dev/null" EXIT
  "$build/sim/tahta-sim" --bind 0.0.0.0 --name "Deneme Tahtası" --code 123456 --state-dir "$state" >/dev/null &
  sim=$!
  echo "Deneme tahtası çalışıyor (kod 123456); aldıkları $state klasörüne yazılıyor."
  "$build/zerlavo-vedovizi"
' run-demo "$build" "$board_state" || status=$?
echo "Tahtanın aldıkları $board_state içinde duruyor (görüntü: ffplay $board_state/goruntu.h264)."
exit "$status"
