#!/usr/bin/env bash
# Builds libtwinbokeh and runs it the way the camera host does, on a built-in
# stereo scene, writing the input frame, the output frame and where they differ
# as pictures under out/. The build's own output goes to a file, shown only
# when the build fails.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

mkdir -p build/release
log=build/release/main-build.log
echo "main.sh: building the camera host (minutes the first time; the build's output goes to $log)" >&2
if ! { cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DTWINBOKEH_TESTS=OFF &&
       cmake --build build/release -j"$(nproc)" --target camera_host; } >"$log" 2>&1; then
  tail -n 30 "$log" >&2
  echo "main.sh: the build failed; its whole output is in $log" >&2
  exit 1
fi
build/release/hosts/camera_host/camera_host --out out "$@"
