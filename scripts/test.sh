#!/usr/bin/env bash
# Installs what is missing, runs every fuzz target for a short while, builds
# everything under AddressSanitizer and UndefinedBehaviorSanitizer and runs
# every test, then builds the threaded tests under ThreadSanitizer and runs
# them again, and last runs the blur's fork test, which the sanitized builds
# skip, in a build without sanitizers.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

jobs=$(nproc)

scripts/fuzz.sh

cmake -S . -B build/asan -DTWINBOKEH_SANITIZE=address -DTWINBOKEH_BENCH=OFF >/dev/null
cmake --build build/asan -j"$jobs"
ctest --test-dir build/asan -j"$jobs" --output-on-failure

cmake -S . -B build/tsan -DTWINBOKEH_SANITIZE=thread -DTWINBOKEH_BENCH=OFF >/dev/null
cmake --build build/tsan -j"$jobs" --target threaded_tests
ctest --test-dir build/tsan -j"$jobs" --output-on-failure -L threads

# Children forked while other threads blur, once more in a build without
# sanitizers: this compiler's sanitizer allocators keep their locks across
# fork, so the sanitized builds skip that test.
cmake -S . -B build/release-fork -DCMAKE_BUILD_TYPE=Release -DTWINBOKEH_BENCH=OFF >/dev/null
cmake --build build/release-fork -j"$jobs" --target blur_halide_test
ctest --test-dir build/release-fork --output-on-failure -R 'ForkedWhile'
