#!/usr/bin/env bash
# Builds libtwinbokeh and runs it the way the camera host does, on a built-in
# stereo scene, writing the input frame, the output frame and where they differ
# as pictures under out/.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DTWINBOKEH_TESTS=OFF >/dev/null
cmake --build build/release -j"$(nproc)" --target camera_host
mkdir -p out
build/release/platform/camera_host/camera_host --out out "$@"
