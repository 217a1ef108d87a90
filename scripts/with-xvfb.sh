#!/usr/bin/env bash
# Runs a command with DISPLAY set to a private Xvfb that ends with it; its
# screen is XVFB_SCREEN (WxHxDEPTH, default 4096x4096x24).
#   with-xvfb.sh COMMAND [ARGUMENT...]
set -euo pipefail
work=$(mktemp -d)
# Xvfb can miss a SIGTERM that lands just before it goes to sleep: it is sent
# again while the server lingers, and SIGKILL ends it after 5 s.
cleanup() {
  if [[ -n ${xvfb:-} ]]; then
    local tries
    for ((tries = 0; tries < 20; ++tries)); do
      kill "$xvfb" 2>/dev/null || break
      sleep 0.25
    done
    kill -KILL "$xvfb" 2>/dev/null || true
  fi
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Each server takes a display number that no other server on this machine
# has, whatever network namespace it runs in: the lock files in /tmp say
# which are taken, and a server that loses a race for a number ends at once.
# (Xvfb -displayfd takes no lock: two namespaces could then share a number,
# and a client reach the other one's server through its socket in /tmp.)
# Without -noreset the server resets whenever its last client leaves, and a
# client that connects meanwhile can wait for ever.
ours() {
  local pid=
  read -r pid 2>/dev/null <"/tmp/.X$1-lock" || return 1
  [[ $pid == "$xvfb" ]] && xdpyinfo -display ":$1" >/dev/null 2>&1
}
# A killed server leaves its lock behind; a number whose lock names a server
# that is gone is taken over, as Xvfb itself does.
taken() {
  local pid=
  [[ -e /tmp/.X$1-lock ]] || return 1
  read -r pid 2>/dev/null <"/tmp/.X$1-lock" || return 0
  [[ $pid =~ ^[0-9]+$ ]] || return 0
  [[ -d /proc/$pid ]]
}
display=
for ((n = 100; n < 600; n++)); do
  taken "$n" && continue
  Xvfb ":$n" -screen 0 "${XVFB_SCREEN:-4096x4096x24}" -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
  xvfb=$!
  # A busy machine may take long; the limit ends only a hung server.
  end=$((SECONDS + 120))
  until ours "$n"; do
    if ! kill -0 "$xvfb" 2>/dev/null; then
      wait "$xvfb" 2>/dev/null || true
      xvfb=
      continue 2
    fi
    if ((SECONDS >= end)); then
      echo "Xvfb başlamadı" >&2
      cat "$work/xvfb.log" >&2
      exit 1
    fi
    sleep 0.05
  done
  display=$n
  break
done
if [[ -z $display ]]; then
  echo "Xvfb için boş ekran numarası yok" >&2
  exit 1
fi
export DISPLAY=":$display"
"$@"
