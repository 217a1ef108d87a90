#!/usr/bin/env bash
# Boards at the edges of what the window must bear, with the real program
# driven with the pointer and keyboard as a person would:
#  - "Vazgeç" while a board that takes the connection and never answers is
#    asked for its code closes the dialog at once and shuts the connection;
#  - "Vazgeç" while a board that answers at once asks for its code closes the
#    dialog on its first click, the code field still empty;
#  - a wrong code sent with Enter is tried once and emptied, five more Enters
#    send nothing, and the right code, typed with an Enter after its third
#    digit, pairs: the board sees one wrong try;
#  - a board with a 200-character name leaves the compact view's controls
#    inside the 320 x 330 window, its name's tooltip reads in a few lines
#    inside it, and "Büyüt" brings the full window back.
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

vazgec=$(vazgec_at "$out/2-soruluyor.png") || fail "pencerenin kutusu bulunamadı"
read -r vazgec_x vazgec_y <<<"$vazgec"
closed_and_shut() {
  shot "$out/3-vazgec.png"
  ! dimmed "$out/3-vazgec.png" && grep -q bitti "$silent_log"
}
start_ms=$(($(date +%s%N) / 1000000))
for ((try = 1; ; try++)); do
  xdotool mousemove --window "$window" "$vazgec_x" "$vazgec_y" click 1
  # The board's 20 s answer time-out is far off: only a cancel ends it now.
  wait_for 3 closed_and_shut && break
  ((try < 3)) || fail "Vazgeç pencereyi kapatmadı ya da bağlantıyı bırakmadı"
  echo "Vazgeç: yeniden deneniyor ($((try + 1))/3)" >&2
done
echo "Vazgeç: $(($(date +%s%N) / 1000000 - start_ms)) ms içinde kapandı" >&2
kill "$silent"
wait "$silent" 2>/dev/null || true

# ---- a board that answers at once, with a long name ----

start_board "$simulator" --record "$record"
pair_found_board --cancel-first --wrong-first --enter-midway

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

# ---- the long name's tooltip ----

# The name on the first line is cut with "…"; hovered, its tooltip shows it
# whole in a few lines: wider than tall, and inside the window above the
# notice "Tahta eklendi." (which may go meanwhile). The pointer rests on the
# caption below the name first, so only the tooltip tells the two pictures
# apart.
above_notice() { convert "$1" -crop 320x262+0+0 +repage "$1"; }
# Two pictures in a row alike: the pointer's move has been drawn.
still() {
  cp "$out/7-ad.png" "$out/7-ad-once.png" 2>/dev/null || true
  shot "$out/7-ad.png"
  above_notice "$out/7-ad.png"
  [[ $(compare -metric AE "$out/7-ad-once.png" "$out/7-ad.png" null: 2>&1) == 0 ]]
}
xdotool mousemove --window "$window" 160 46
wait_for 10 still || fail "pencere durulmadı"
# The part of the window that changed: "WxH+X+Y", the same in two pictures.
changed_box() {
  shot "$out/7-ipucu.png"
  above_notice "$out/7-ipucu.png"
  convert "$out/7-ad.png" "$out/7-ipucu.png" -compose difference -composite -threshold 0 -format '%@' info: 2>/dev/null
}
tooltip_settled() {
  local seen
  seen=$(changed_box)
  [[ $seen != 0x0* && $seen == "$box" ]] && return 0
  box=$seen
  return 1
}
box=
for ((try = 1; ; try++)); do
  xdotool mousemove --window "$window" 160 22
  wait_for 5 tooltip_settled && break
  ((try < 4)) || fail "adın ipucu görünmedi"
  echo "ipucu: yeniden deneniyor ($((try + 1))/4)" >&2
  xdotool mousemove --window "$window" 160 46
  wait_for 10 still || true
done
IFS='x+' read -r box_w box_h box_x box_y <<<"$box"
((box_w > box_h)) || fail "ipucu enden uzun: $box"
((box_x > 0 && box_y > 0 && box_x + box_w < 320 && box_y + box_h < 262)) || fail "ipucu pencereden taşıyor: $box"
echo "ipucu: $box" >&2
xdotool mousemove --window "$window" 160 46

# "Büyüt" shares its row, in the right half.
for ((try = 1; ; try++)); do
  xdotool mousemove --window "$window" 237 $(((tint_top + tint_bottom) / 2)) click 1
  wait_for 5 is_full && break
  ((try < 5)) || fail "Büyüt tam pencereye dönmedi"
  compact_settled || true
done
shot "$out/6-buyuk.png"
echo "tamam"
