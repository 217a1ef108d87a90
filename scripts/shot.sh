#!/usr/bin/env bash
# Draws a fixture state of the screenshot program into a PNG, under a
# private Xvfb inside a private network namespace.
#   shot.sh STATE OUT.png [WIDTHxHEIGHT]      (shot.sh --list for the states)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=${SHOTS_PROGRAM:-$here/../build/shots/vedovizi-shots}
if [[ ${1:-} == --list ]]; then
  exec "$program" --list
fi
out=$(realpath -m "$2")
exec "$here/in-netns.sh" "$here/with-xvfb.sh" "$program" "$1" "$out" "${@:3}"
