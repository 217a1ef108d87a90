#!/usr/bin/env bash
# Starts a program under a private Xvfb inside a private network namespace,
# waits for its window and saves a PNG of it.
#   screenshot.sh PROGRAM OUT.png [WIDTHxHEIGHT] [-- PROGRAM-ARGUMENTS...]
set -euo pipefail
program=$1
out=$2
shift 2
size=1000x720
if (($# > 0)) && [[ $1 != -- ]]; then
  size=$1
  shift
fi
[[ ${1:-} == -- ]] && shift
here=$(cd "$(dirname "$0")" && pwd)
exec "$here/in-netns.sh" "$here/with-xvfb.sh" "$here/screenshot-inner.sh" "$program" "$out" "$size" "$@"
