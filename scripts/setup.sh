#!/usr/bin/env bash
# Installs every Debian 12 package the build, the tests and the benchmarks need.
# Idempotent: when all are present it only checks and returns.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config git
  libgit2-dev libexpat1-dev zlib1g-dev libdeflate-dev libssl-dev
  libtomlplusplus-dev libspdlog-dev libfmt-dev
  libgtest-dev libgmock-dev nlohmann-json3-dev
  # the fuzz targets, which the test command builds with clang and libFuzzer
  clang libclang-rt-14-dev
  # the app: Qt 6, QCoro, X11 for Live's polite quit, Xvfb for headless runs
  qt6-base-dev qt6-declarative-dev qml6-module-qtquick qml6-module-qtquick-controls
  qml6-module-qtquick-layouts qml6-module-qtquick-window qml6-module-qtquick-templates
  qml6-module-qtqml-workerscript qml6-module-qtqml-models qml6-module-qttest qcoro-qt6-dev libxcb1-dev xvfb xauth
  # the views: Qt Quick shapes, the folder dialog, the marks Plex Mono lacks, emoji in names
  qml6-module-qtquick-shapes qml6-module-qtquick-dialogs qml6-module-qt-labs-folderlistmodel
  fonts-dejavu-core fonts-noto-color-emoji
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
