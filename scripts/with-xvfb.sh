#!/usr/bin/env bash
# Runs a command with DISPLAY set to a private Xvfb that ends with it; its
# screen is XVFB_SCREEN (WxHxDEPTH, default 4096x4096x24).
#   with-xvfb.sh COMMAND [ARGUMENT...]
set -euo pipefail
work=$(mktemp -d)
cleanup() {
  [[ -n ${xvfb:-} ]] && kill "$xvfb" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display itself and writes its number to the pipe, so
# several of these can start at once.
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 "${XVFB_SCREEN:-4096x4096x24}" -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb=$!
read -r -t 20 display <"$work/display" || {
  echo "Xvfb başlamadı" >&2
  cat "$work/xvfb.log" >&2
  exit 1
}
export DISPLAY=":$display"
"$@"
