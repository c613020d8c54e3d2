#!/usr/bin/env bash
# Sets everything up, builds what it runs (the daemon, the app and the demo
# tools) and starts the TARNO app on a demo inside the checkout (.tarno-demo/,
# ignored by git): its own home folder, the state folder $HOME/.tarno and one
# registered project. The app starts build/TARNO/tarno-daemon and connects;
# then, through that daemon, the project gains the demo song "Demo Song.als"
# with a short history (saves, a song version, the variation "chorus idea" to
# merge into main, an album version). Its Quit (or Ctrl-C here) stops both.
#   --daemon-only   runs only the daemon in the foreground, as before.
# Without a display the app runs in Xvfb and .tarno-demo/screen.png shows it
# once it has connected.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null

daemon_only=false
[[ "${1:-}" == "--daemon-only" ]] && daemon_only=true

demo="$PWD/.tarno-demo"
project="$demo/Demo Project"
export HOME="$demo/home"   # keeps discovery, the launch agent and ~/.tarno inside the demo
export TARNO_DIR="$HOME/.tarno"
mkdir -p "$HOME"

if $daemon_only; then
  cmake --build build --parallel "$(nproc)" --target tarno-daemon tarno-demo-setup tarno-demo-sets
  ./build/tarno-daemon/tarno-demo-setup "$project" "Demo"
  # Waits for the daemon's socket, then writes the demo song through it.
  ./build/tarno-daemon/tarno-demo-sets "$project" "Demo" "$TARNO_DIR/daemon.sock" &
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
fi

cmake --build build --parallel "$(nproc)" --target tarno tarno-daemon tarno-demo-setup tarno-demo-sets tarno-screenshot
./build/tarno-daemon/tarno-demo-setup "$project" "Demo"

pids=()
cleanup() {
  # The app quits like its Quit button: shutdown to the daemon, then exit. One
  # at a time, the app first: it needs its screen until the daemon is told.
  for pid in "${pids[@]}"; do
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}
trap cleanup EXIT
trap 'exit 130' INT TERM

headless=false
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  headless=true
  display=":$((90 + RANDOM % 100))"
  # Its own session: Ctrl-C reaches the app, which quits, and only then the screen goes.
  setsid Xvfb "$display" -screen 0 1024x640x24 -nolisten tcp >"$demo/xvfb.log" 2>&1 &
  xvfb=$!
  export DISPLAY="$display"
  for _ in $(seq 50); do [[ -e "/tmp/.X11-unix/X${display#:}" ]] && break; sleep 0.1; done
fi

log="$demo/app.log"
: >"$log"
./build/TARNO/tarno >"$log" 2>&1 &
app=$!
pids=("$app")
$headless && pids+=("$xvfb")

cat <<MSG
TARNO app demo
  home folder:     $HOME (state in $TARNO_DIR)
  project folder:  $project
  app output:      $log; daemon output: $TARNO_DIR/daemon.log
Save a set as "$project/Song.als" and the panel shows the change.
MSG

for _ in $(seq 300); do
  grep -q "TARNO connected" "$log" && break
  kill -0 "$app" 2>/dev/null || { cat "$log"; exit 1; }
  sleep 0.1
done
# The demo song, through the daemon the app started (skipped when it is there).
if ! ./build/tarno-daemon/tarno-demo-sets "$project" "Demo" "$TARNO_DIR/daemon.sock"; then
  echo "The demo song could not be written; the app runs without it."
fi
if $headless; then
  sleep 1  # the first refresh and a frame
  ./build/TARNO/tarno-screenshot "$demo/screen.png" && echo "Screen saved to $demo/screen.png (Xvfb $DISPLAY)."
fi
echo "Running; stop with Ctrl-C."
wait "$app"
