#!/usr/bin/env bash
# A lesson with the real program and a simulated board, driven with the
# pointer as a teacher would: the board is added, the screen mirrored (the
# window turns compact), the picture paused and resumed, the next slide
# asked for, mirroring ended (the window returns to 1000 x 720), a file
# dropped on the window, a timer started. The board's record must show the
# messages in that order. Runs in a private network namespace under a
# private Xvfb.
#   lesson-e2e.sh PROGRAM SIMULATOR DRAG-SOURCE OUT-DIR
# PROGRAM is the test build that takes its codec from SINAMA_KODLAYICI_*;
# OUT-DIR receives the screenshots, both programs' logs and the record.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [[ ${1:-} != --inner ]]; then
  (($# == 4)) || { echo "kullanım: $0 PROGRAM SIMULATOR DRAG-SOURCE OUT-DIR" >&2; exit 2; }
  mkdir -p "$4"
  export XVFB_SCREEN=1600x900x24
  exec "$here/in-netns.sh" "$here/with-xvfb.sh" "$0" --inner "$(realpath "$1")" "$(realpath "$2")" \
    "$(realpath "$3")" "$(realpath "$4")"
fi
program=$2
simulator=$3
drag_source=$4
out=$5
code=482913
name="Ders Tahtası"

work=$(mktemp -d)
# shellcheck source=e2e-lib.sh
source "$here/e2e-lib.sh"

mirroring_home
start_board "$simulator" --record "$record"
start_program "$program"
pair_found_board

press_until "Ekranı yansıt" "$out/4-yansit.png" 460x80+24+190 "#1D4ED8" streaming
shot "$out/5-kucuk.png"

press_until "Paylaşımı durdur" "$out/5-kucuk.png" 300x60+10+55 "#B45309" recorded '^51 02'
press_until "Devam ettir" "$out/6-durdu.png" 300x60+10+55 "#16A34A" recorded '^51 00'
press_until "Sonraki" "$out/7-canli.png" 150x50+165+112 "#1D4ED8" recorded '^48 01$'

stopped() { is_full && recorded '^18 '; }
press_until "Bitir" "$out/8-sonraki.png" 150x50+10+215 "#FEE2E2" stopped

# A file dragged from the drag source's window and dropped on the program's.
file="$work/ödev notu.pdf"
printf 'ödev' >"$file"
eval "$(xdotool getwindowgeometry --shell "$window")"
drop_x=$((X + 250)) drop_y=$((Y + 400))
arrived() { [[ -f "$work/sim/dosyalar/ödev notu.pdf" ]] && [[ $(cat "$work/sim/dosyalar/ödev notu.pdf") == ödev ]]; }
for ((try = 0; try < 5; try++)); do
  "$drag_source" "$file" 1200 100 >"$out/drag.log" 2>&1 &
  source_pid=$!
  started+=("$source_pid")
  wait_for 10 xdotool search --name '^surukle$' >/dev/null || fail "sürükleme penceresi açılmadı"
  xdotool mousemove 1260 130 mousedown 1 sleep 0.2 mousemove 1150 200 sleep 0.2 mousemove "$drop_x" "$drop_y" \
    sleep 0.3 mousemove $((drop_x + 5)) $((drop_y + 5)) sleep 0.3 mouseup 1
  wait "$source_pid" && dropped=1 || dropped=0
  ((dropped)) && break
done
((dropped)) || fail "dosya bırakılamadı: $(cat "$out/drag.log")"
wait_for 30 arrived || fail "dosya tahtaya ulaşmadı"
# Its row reads "Tahtada ✓" in green.
on_board() {
  shot "$out/9-dosya.png"
  [[ -n $(find_colour "$out/9-dosya.png" 460x260+24+430 "#16A34A") ]]
}
wait_for 20 on_board || fail "dosyanın satırı Tahtada ✓ göstermedi"

press_until "Sayacı başlat" "$out/10-sayac.png" 460x80+500+540 "#1D4ED8" recorded '^55 01'
shot "$out/11-sayac.png"

# The board heard it all, in order.
in_order() {
  local patterns=("$@")
  awk -v list="$(printf '%s\n' "${patterns[@]}")" '
    BEGIN { n = split(list, want, "\n"); i = 1 }
    i <= n && $0 ~ want[i] { i++ }
    END { exit i <= n }' "$record"
}
in_order '^16 ' '^17 03' '^51 02' '^51 00' '^48 01$' '^18 ' '^64 ' '^55 01' || fail "tahtanın kaydı sırasız"
echo "ders bitti"
