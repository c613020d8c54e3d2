#!/usr/bin/env bash
# Sets everything up, builds, and runs the whole test suite under CTest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
# The fuzz targets build with clang and libFuzzer only; built here so they
# never stop compiling unnoticed (CTest replays their seeds with the main build).
# Release here: the debug info a fuzzing run wants would only fill the disk of
# a machine that never runs them.
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DTARNO_FUZZ=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-fuzz --parallel "$(nproc)" --target fuzz_targets
cd build
ctest --output-on-failure --parallel "$(nproc)" --timeout 600
