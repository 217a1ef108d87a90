#!/usr/bin/env bash
# Boards at the edges of what the window must bear, with the real program
# driven with the pointer and keyboard as a person would:
#  - "Vazgeç" while a board that takes the connection and never answers is
#    asked for its code closes the dialog at once and shuts the connection;
#  - a code typed with an Enter after its third digit still fills the field;
#  - a board with a 200-character name leaves the compact view's controls
#    inside the 320 x 330 window, and "Büyüt" brings the full window back.
# Runs in a private network namespace under a private Xvfb.
#   edge-boards-e2e.sh PROGRAM SIMULATOR OUT-DIR
# PROGRAM is the test build that takes its codec from SINAMA_KODLAYICI_*;
# OUT-DIR receives the screenshots, the programs' logs and the board's record.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [[ ${1:-} != --inner ]]; then
  (($# == 3)) || { echo "kullanım: $0 PROGRAM SIMULATOR OUT-DIR" >&2; exit 2; }
  mkdir -p "$3"
  export XVFB_SCREEN=1600x900x24
  exec "$here/in-netns.sh" "$here/with-xvfb.sh" "$0" --inner "$(realpath "$1")" "$(realpath "$2")" "$(realpath "$3")"
fi
program=$2
simulator=$3
out=$4
code=482913
name=$(python3 -c 'print(("Atatürk Ortaokulu Fen Bilimleri Laboratuvarı " * 5)[:200])')

work=$(mktemp -d)
# shellcheck source=e2e-lib.sh
source "$here/e2e-lib.sh"

mirroring_home

# A board at the service port that takes every connection and never says a
# word; it notes each connection taken and each one ended.
silent_log="$out/sessiz.txt"
: >"$silent_log"
python3 - "$silent_log" <<'EOF' &
import socket, sys, threading
log = open(sys.argv[1], "a", buffering=1)
listener = socket.socket()
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", 47800))
listener.listen(8)
print("dinliyor", file=log)
def watch(connection):
    try:
        while connection.recv(4096):
            pass
    except OSError:
        pass
    print("bitti", file=log)
while True:
    connection, _ = listener.accept()
    print("alindi", file=log)
    threading.Thread(target=watch, args=(connection,), daemon=True).start()
EOF
silent=$!
started+=("$silent")
wait_for 30 grep -q dinliyor "$silent_log" || fail "sessiz tahta dinlemedi"
start_program "$program"

# ---- "Vazgeç" against the board that never answers ----

# The first start asks for the teacher's name (its "Kaydet" is there); the
# address field stands under "Adresle ekle", with its "Ekle" to the right.
home_settled() {
  shot "$out/1-ana.png"
  [[ -n $(find_pill "$out/1-ana.png" 90x60+330+100) && $(pixel "$out/1-ana.png" 560 414) == *"241,245,249"* ]]
}
# Any dialog dims the whole window, its corner included.
dimmed() { [[ $(pixel "$1" 990 700) != *"244,246,251"* ]]; }
asking() {
  shot "$out/2-soruluyor.png"
  dimmed "$out/2-soruluyor.png" && grep -q alindi "$silent_log"
}
wait_for 120 home_settled || fail "ana ekran oturmadı"
for ((try = 1; ; try++)); do
  xdotool mousemove --window "$window" 620 414 click 1
  xdotool key --delay 40 End BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace \
    BackSpace BackSpace BackSpace
  xdotool type --delay 60 127.0.0.1
  xdotool mousemove --window "$window" 770 414 click 1
  wait_for 20 asking && break
  ((try < 4)) || fail "adresle eklenen tahtaya sorulmadı"
  echo "adres: yeniden deneniyor ($((try + 1))/4)" >&2
done

# "Vazgeç" sits 42 px inside the lower left corner of the dialog's white
# box, which is centred on the window; around it the window is dimmed, so no
# pixel there is white.
white_run() { awk -F'[,: ]+' '$1 ~ /^[0-9]+$/ { print ($0 ~ /#FFFFFF/ ? 1 : 0) }'; }
box_left=$(convert "$out/2-soruluyor.png" -crop 500x1+0+360 +repage txt:- | white_run |
  awk '$1 == 1 && !seen { print NR - 1; seen = 1 }')
box_bottom=$(convert "$out/2-soruluyor.png" -crop 1x360+500+360 +repage txt:- | white_run |
  awk '$1 == 0 && !seen { print 360 + NR - 2; seen = 1 }')
[[ -n $box_left && -n $box_bottom ]] || fail "pencerenin kutusu bulunamadı"
closed_and_shut() {
  shot "$out/3-vazgec.png"
  ! dimmed "$out/3-vazgec.png" && grep -q bitti "$silent_log"
}
start_ms=$(($(date +%s%N) / 1000000))
for ((try = 1; ; try++)); do
  xdotool mousemove --window "$window" $((box_left + 42)) $((box_bottom - 41)) click 1
  # The board's 20 s answer time-out is far off: only a cancel ends it now.
  wait_for 3 closed_and_shut && break
  ((try < 3)) || fail "Vazgeç pencereyi kapatmadı ya da bağlantıyı bırakmadı"
  echo "Vazgeç: yeniden deneniyor ($((try + 1))/3)" >&2
done
echo "Vazgeç: $(($(date +%s%N) / 1000000 - start_ms)) ms içinde kapandı" >&2
kill "$silent"
wait "$silent" 2>/dev/null || true

# ---- a code with an Enter in its middle, a board with a long name ----

start_board "$simulator" --record "$record"
pair_found_board --enter-midway

# The long name wraps on the navy card: the mirror pill is the topmost blue
# of the left column, wherever it is pushed.
press_until "Ekranı yansıt" "$out/4-yansit.png" 460x560+24+150 "#1D4ED8" streaming

# "■ Bitir", in DANGER_TINT, whole inside the window: its top and bottom rows.
tint_rows() {
  convert "$1" -crop 320x330+0+0 +repage txt:- | awk -F'[,: ]+' '
    index($0, "#FEE2E2") { if (top == "" || $2 < top) top = $2; if ($2 > bottom) bottom = $2 }
    END { if (top != "") print top, bottom }'
}
compact_settled() {
  shot "$out/5-kucuk.png"
  local rows
  rows=$(tint_rows "$out/5-kucuk.png")
  [[ -n $rows ]] || return 1
  read -r tint_top tint_bottom <<<"$rows"
  ((tint_bottom - tint_top >= 30 && tint_bottom < 326))
}
wait_for 30 compact_settled || fail "küçük görünümde ■ Bitir pencerenin içinde değil (satırlar: $(tint_rows "$out/5-kucuk.png"))"

# "Büyüt" shares its row, in the right half.
for ((try = 1; ; try++)); do
  xdotool mousemove --window "$window" 237 $(((tint_top + tint_bottom) / 2)) click 1
  wait_for 5 is_full && break
  ((try < 5)) || fail "Büyüt tam pencereye dönmedi"
  compact_settled || true
done
shot "$out/6-buyuk.png"
echo "tamam"
