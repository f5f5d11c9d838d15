#!/usr/bin/env bash
# Builds libtwinbokeh and runs it the way the camera host does, on a built-in
# stereo scene, writing the input frame, the output frame and where they differ
# as pictures under out/. The build's own output goes to a file, shown only
# when the build fails. Paths on the command line are the caller's: the build
# runs in the repository, the host in the folder main.sh was called from.
# TWINBOKEH_CAMERA_HOST names a camera_host already built to run instead of
# building one (the tests run main.sh so).
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)

host=${TWINBOKEH_CAMERA_HOST:-}
if [ -z "$host" ]; then
  "$repo/scripts/install-deps.sh"

  build=$repo/build/release
  mkdir -p "$build"
  log=$build/main-build.log
  echo "main.sh: building the camera host (minutes the first time; the build's output goes to $log)" >&2
  if ! { cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTWINBOKEH_TESTS=OFF &&
         cmake --build "$build" -j"$(nproc)" --target camera_host; } >"$log" 2>&1; then
    tail -n 30 "$log" >&2
    echo "main.sh: the build failed; its whole output is in $log" >&2
    exit 1
  fi
  host=$build/hosts/camera_host/camera_host
fi
exec "$host" "$@"
