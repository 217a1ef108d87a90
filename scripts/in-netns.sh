#!/usr/bin/env bash
# Runs a command inside a private network namespace with only loopback up,
# so that nothing the command sends (broadcasts included) leaves the machine.
# A broadcast to 255.255.255.255 reaches listeners bound to 0.0.0.0 on lo.
set -euo pipefail
if (($# == 0)); then
  echo "kullanım: $0 KOMUT [ARGÜMAN...]" >&2
  exit 2
fi
if [[ $(id -u) -eq 0 ]]; then
  unshare=(unshare -n)
else
  # an unprivileged user namespace gives the same private network
  unshare=(unshare -r -n)
fi
exec "${unshare[@]}" -- bash -c '
  set -e
  ip link set lo up
  ip route add broadcast 255.255.255.255 dev lo src 127.0.0.1
  exec "$@"' in-netns "$@"
