#!/usr/bin/env bash
# Draws the screens' screenshot states at the full and the narrower window
# width into OUT-DIR (default build/screen-shots), one PNG per state and size,
# all under one private Xvfb inside one private network namespace.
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
        bildirim-bilgi)
for size in 1000x720 800x720; do
  for state in "${states[@]}"; do
    "$program" "$state" "$out/$state-$size.png" "$size" >/dev/null
  done
done
