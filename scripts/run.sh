#!/usr/bin/env bash
# Sets everything up, builds, and starts the daemon in the foreground.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
exec ./build/tarno-daemon/tarno-daemon "$@"
