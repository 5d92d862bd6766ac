#!/usr/bin/env bash
# Builds the fuzz targets and runs each for a bounded time on a copy of its
# seed corpus; fails when any of them finds a crash, a sanitizer report, a
# broken invariant, a leak or an input that runs too long.
#
#   tests/fuzz/run.sh [seconds] [target...]
#
# seconds: per target, default $FUZZ_SECONDS or 60. Targets run side by side,
# $FUZZ_JOBS at a time (default: the number of cores, at most 4). What each
# run found and its log stay in tests/fuzz/out/run/<target>/.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=${FUZZ_OUT:-$here/out}

seconds=${FUZZ_SECONDS:-60}
if [ $# -gt 0 ] && [[ $1 =~ ^[0-9]+$ ]]; then
  seconds=$1
  shift
fi
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(extraction address answer naming)
jobs=${FUZZ_JOBS:-$(( $(nproc) < 4 ? $(nproc) : 4 ))}

"$here/build.sh" "${targets[@]}"

# Per target: a page may be long; the others are short texts.
declare -A extra=([extraction]="-max_len=16384")

run_one() {
  local target=$1 dir=$out/run/$1
  rm -rf "$dir"
  mkdir -p "$dir/corpus"
  cp "$here/corpus/$target/"* "$dir/corpus/"
  local options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
                 -artifact_prefix="$dir/")
  [ -f "$here/$target.dict" ] && options+=(-dict="$here/$target.dict")
  # shellcheck disable=SC2206
  options+=(${extra[$target]:-})
  "$out/bin/${target}_fuzz" "${options[@]}" "$dir/corpus" > "$dir/log" 2>&1
}

summary() {
  local target=$1 log=$out/run/$1/log
  local runs rate cov
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" 2>/dev/null || true)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" 2>/dev/null || true)
  cov=$( (grep -o 'cov: [0-9]*' "$log" || true) | tail -1 | cut -d' ' -f2)
  printf '%-10s %10s runs %7s exec/s  cov %s\n' "$target" "${runs:-?}" "${rate:-?}" "${cov:-?}"
}

echo "Fuzzing ${targets[*]} for ${seconds} s each, $jobs at a time"
declare -A pids=()
failed=()
running=()
for target in "${targets[@]}"; do
  run_one "$target" &
  pids[$target]=$!
  running+=("$target")
  if [ ${#running[@]} -ge "$jobs" ]; then
    first=${running[0]}
    running=("${running[@]:1}")
    wait "${pids[$first]}" || failed+=("$first")
  fi
done
for target in "${running[@]}"; do
  wait "${pids[$target]}" || failed+=("$target")
done

for target in "${targets[@]}"; do summary "$target"; done
if [ ${#failed[@]} -gt 0 ]; then
  for target in "${failed[@]}"; do
    echo "---- $target found a fault; the end of $out/run/$target/log:" >&2
    grep -v '^"' "$out/run/$target/log" | tail -40 >&2
    for kept in "$out/run/$target"/{crash,leak,timeout,oom,slow-unit}-*; do
      [ -e "$kept" ] && echo "input kept: $kept" >&2
    done
  done
  echo "fuzzing failed: ${failed[*]}" >&2
  exit 1
fi
echo "fuzzing passed: no crash in ${targets[*]}"
