#!/usr/bin/env bash
# Builds the fuzz targets with clang-14 and libFuzzer into build-fuzz/ and runs each for a bounded
# time, several at once, on a scratch copy of its saved corpus (the tree's corpus is only read).
# Fails when any target finds a crash, a leak, undefined behaviour or a time-out; the reproducer
# is kept in build-fuzz/findings/ and the target's log is printed.
#
# Usage: scripts/fuzz.sh [seconds per target] [target...]
#   seconds  default 30; targets default to all (names as in build-fuzz/fuzz/targets.txt, without
#   the _fuzz suffix). FUZZ_JOBS sets how many run at once (default: the processor count).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
shift || true
jobs=${FUZZ_JOBS:-$(nproc)}

CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DFARSCOPE_FUZZ=ON -DFARSCOPE_BENCHMARKS=OFF >/dev/null
cmake --build build-fuzz -j"$jobs" --target fuzz_targets

out=build-fuzz/findings
work=build-fuzz/fuzz/work
mkdir -p "$out"
rm -rf "$work"

# run <exe> <corpus>: one target; its exit status is libFuzzer's.
run() {
  local exe=$1 corpus=$2
  local name
  name=$(basename "$exe")
  mkdir -p "$work/$name"
  if "$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$out/$name-" "$work/$name" "$corpus" >"$work/$name.log" 2>&1; then
    echo "fuzz: $name: $(grep -E '^stat::number_of_executed_units' "$work/$name.log" |
      awk '{print $2}') runs, no finding"
  else
    echo "fuzz: $name: FINDING (reproducer in $out/, log follows)"
    tail -60 "$work/$name.log"
    return 1
  fi
}

mapfile -t targets < build-fuzz/fuzz/targets.txt
failed=0
running=0
for line in "${targets[@]}"; do
  [[ -n $line ]] || continue
  read -r exe corpus <<<"$line"
  if (($# > 0)); then
    wanted=0
    for t in "$@"; do [[ $exe == "${t}_fuzz" ]] && wanted=1; done
    ((wanted)) || continue
  fi
  run "build-fuzz/fuzz/$exe" "$corpus" &
  running=$((running + 1))
  if ((running >= jobs)); then
    wait -n || failed=1
    running=$((running - 1))
  fi
done
while ((running > 0)); do
  wait -n || failed=1
  running=$((running - 1))
done
exit "$failed"
