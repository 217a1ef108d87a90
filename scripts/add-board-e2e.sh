#!/usr/bin/env bash
# Adds a simulated board from the home screen of the real program as a
# person would: the board is found on the network, "Ekle" is clicked and the
# board's code typed; then the board must be saved and its card shown.
# Runs in a private network namespace under a private Xvfb.
#   add-board-e2e.sh PROGRAM SIMULATOR OUT-DIR
# OUT-DIR receives the screenshots and both programs' logs.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [[ ${1:-} != --inner ]]; then
  (($# == 3)) || { echo "kullanım: $0 PROGRAM SIMULATOR OUT-DIR" >&2; exit 2; }
  mkdir -p "$3"
  exec "$here/in-netns.sh" "$here/with-xvfb.sh" "$0" --inner "$(realpath "$1")" "$(realpath "$2")" "$(realpath "$3")"
fi
program=$2
simulator=$3
out=$4
code=482913
name="Deneme Tahtası"

work=$(mktemp -d)
# shellcheck source=e2e-lib.sh
source "$here/e2e-lib.sh"

start_board_and_program "$program" "$simulator"
pair_found_board
echo "tahta eklendi"
