#!/usr/bin/env bash
# The part of screenshot.sh that runs inside the namespace.
set -euo pipefail
program=$1
out=$2
size=$3
shift 3
# Runs under scripts/with-xvfb.sh, which set DISPLAY.
work=$(mktemp -d)
cleanup() {
  [[ -n ${app:-} ]] && kill "$app" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

export HOME="$work/home" XDG_DATA_HOME="$work/home/local" XDG_CONFIG_HOME="$work/home/config"
mkdir -p "$HOME"
"$program" "$@" >"$work/app.log" 2>&1 &
app=$!
window=$(timeout 120 xdotool search --sync --name '^Zerlavo$' | head -1)
if [[ -z $window ]]; then
  echo "pencere görünmedi" >&2
  cat "$work/app.log" >&2
  exit 1
fi
xdotool windowsize "$window" "${size%x*}" "${size#*x}"
# Taken once the window has its size and two pictures in a row differ in
# no more than a spinner's few pixels: the layout has settled.
settled() {
  import -window "$window" "$work/new.png" || return 1
  [[ $(identify -format %wx%h "$work/new.png") == "$size" ]] || return 1
  local changed=-1
  [[ -f $work/last.png ]] && changed=$(compare -metric AE "$work/last.png" "$work/new.png" null: 2>&1)
  mv "$work/new.png" "$work/last.png"
  [[ $changed =~ ^[0-9]+$ ]] && ((changed < 2000))
}
end=$((SECONDS + 60))
until settled; do
  if ((SECONDS >= end)); then
    echo "pencere durulmadı" >&2
    exit 1
  fi
  sleep 0.5
done
mv "$work/last.png" "$out"
echo "$out"
