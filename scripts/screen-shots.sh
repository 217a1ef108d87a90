#!/usr/bin/env bash
# Draws the screens' screenshot states at the full and the narrower window
# width, and the compact view's states at its own size, into OUT-DIR (default
# build/screen-shots), one PNG per state and size, all under one private Xvfb
# inside one private network namespace.
#   screen-shots.sh [OUT-DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [[ ${1:-} != --inner ]]; then
  out=$(realpath -m "${1:-$here/../build/screen-shots}")
  mkdir -p "$out"
  "$here/in-netns.sh" "$here/with-xvfb.sh" "$0" --inner "$out"
  echo "$out"
  exit
fi
out=$2
program=${SHOTS_PROGRAM:-$here/../build/shots/vedovizi-shots}
states=(ana-bos ana-ad ana-dolu ekle-baglaniyor ekle-kod ekle-pin ekle-deneniyor kapat bagli-ad bildirim-hata
        bildirim-bilgi bagli bagli-iki-ekran bagli-yansitma bagli-durdu bagli-kopuk bagli-sayac bagli-sayac-durdu
        bagli-dosyalar)
compact_states=(kucuk kucuk-durdu kucuk-kopuk kucuk-sayac kucuk-uzun-ad kucuk-bildirim)
for size in 1000x720 800x720; do
  for state in "${states[@]}"; do
    "$program" "$state" "$out/$state-$size.png" "$size" >/dev/null
  done
done
for state in "${compact_states[@]}"; do
  "$program" "$state" "$out/$state-320x330.png" 320x330 >/dev/null
done
