#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each one, all at once, for
# FUZZ_SECONDS (60 by default) from its seed corpus in the repository. New
# inputs go to a scratch copy; a crash, leak or sanitizer report fails the run
# and leaves the reproducer under build/fuzz/findings/.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-60}
build=build/fuzz

CC=clang CXX=clang++ cmake -S . -B "$build" -DTWINBOKEH_FUZZ=ON -DTWINBOKEH_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target fuzzers

shopt -s nullglob
lists=("$build"/fuzzers/*.txt)
if [ ${#lists[@]} -eq 0 ]; then
  echo "fuzz: no targets"
  exit 0
fi

mkdir -p "$build/findings"
# The same leak suppressions as the test suite: pocl and the LLVM it loads keep
# process-lifetime allocations that a fuzz run would otherwise report as leaks.
export LSAN_OPTIONS="suppressions=$PWD/cmake/sanitizers/lsan.supp:print_suppressions=0"
pids=()
names=()
for list in "${lists[@]}"; do
  read -r binary corpus <"$list"
  name=$(basename "$binary")
  scratch="$build/corpus/$name"
  rm -rf "$scratch"
  mkdir -p "$scratch"
  cp -r "$corpus"/. "$scratch"/
  "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 \
    -artifact_prefix="$build/findings/$name-" "$scratch" >"$build/$name.log" 2>&1 &
  pids+=($!)
  names+=("$name")
done

failed=0
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then
    runs=$(grep -m1 'stat::number_of_executed_units' "$build/${names[$i]}.log" | awk '{print $2}')
    echo "fuzz: ${names[$i]} ok, ${runs:-?} runs in ${seconds} s"
  else
    echo "fuzz: ${names[$i]} FAILED"
    tail -n 40 "$build/${names[$i]}.log"
    failed=1
  fi
done
exit $failed
