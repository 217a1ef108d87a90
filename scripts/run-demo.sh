#!/usr/bin/env bash
# Starts the program inside a private network namespace, so that its
# discovery broadcasts stay on this machine. The window appears on the
# current X display.
set -euo pipefail
build=${1:-build}
exec ./scripts/in-netns.sh "$build/zerlavo-vedovizi"
