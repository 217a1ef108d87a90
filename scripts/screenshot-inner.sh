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
window=$(timeout 20 xdotool search --sync --name '^Zerlavo$' | head -1)
if [[ -z $window ]]; then
  echo "pencere görünmedi" >&2
  cat "$work/app.log" >&2
  exit 1
fi
xdotool windowsize "$window" "${size%x*}" "${size#*x}"
sleep 1.5
import -window "$window" "$out"
echo "$out"
