#!/usr/bin/env bash
# Sets everything up, builds, and starts the daemon in the foreground on a demo:
# a state folder and one registered project inside the checkout (.tarno-demo/,
# ignored by git). Save an Ableton Live set into the project folder and watch
# it become a commit.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh

demo="$PWD/.tarno-demo"
project="$demo/Demo Project"
export TARNO_DIR="$demo/state"
export HOME="$demo/home"   # keeps discovery and the launch agent inside the demo
mkdir -p "$HOME"
./build/tarno-daemon/tarno-demo-setup "$project" "Demo"

cat <<MSG
TARNO daemon demo
  state folder:    $TARNO_DIR
  project folder:  $project
Save a set as "$project/Song.als" (Ableton Live, or any .als file); each save
becomes a commit on the branch of its song. Look at the history with:
  git -C "$project" log --all --oneline --decorate
  git -C "$project" log -1 --format=%B song/Song.als/main
The control socket is $TARNO_DIR/daemon.sock. Stop with Ctrl-C.
MSG
exec ./build/tarno-daemon/tarno-daemon
