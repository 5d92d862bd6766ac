#!/usr/bin/env bash
# Builds the fuzz targets and runs each on a copy of its seed corpus; fails
# when any of them finds a crash, a sanitizer report, a broken invariant, a
# leak or an input that runs too long.
#
#   tests/fuzz/run.sh [fixed | seconds] [target...]
#
# fixed (the default; what test.sh runs): each target runs a set number of
# inputs from a set seed, so every run tries the same inputs and passes or
# fails alike; under a minute a target on two cores.
# seconds: each target explores for that long from a random seed, which the
# summary shows.
# Targets run side by side, $FUZZ_JOBS at a time (default: the number of
# cores, at most 4). What each run found and its log stay in
# tests/fuzz/out/run/<target>/.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=${FUZZ_OUT:-$here/out}

seconds=
if [ $# -gt 0 ] && [[ $1 =~ ^[0-9]+$ ]]; then
  seconds=$1
  shift
elif [ $# -gt 0 ] && [ "$1" = fixed ]; then
  shift
fi
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(extraction address answer naming)
jobs=${FUZZ_JOBS:-$(( $(nproc) < 4 ? $(nproc) : 4 ))}

"$here/build.sh" "${targets[@]}"

# Per target: a page may be long; the others are short texts.
declare -A extra=([extraction]="-max_len=16384")
# The fixed runs: inputs per target (under a minute each on two cores, two
# targets at a time), all from one seed.
declare -A fixed_runs=([extraction]=800000 [address]=750000 [answer]=900000 [naming]=30000)
fixed_seed=1
# A fixed run sees the same memory layout each time as well: code compares
# values that derive from addresses (libstdc++ orders pointers as integers),
# libFuzzer builds mutations from compared values and counts a deeper stack
# as new, so addresses that move make other inputs. Hence no address space
# randomization, a fixed environment and relative paths, whatever the
# checkout's place; and no thread that watches the memory used, whose
# allocations, landing within an input at random, start an extra leak check.
fixed_layout=()
if [ -z "$seconds" ]; then
  if setarch "$(uname -m)" -R true 2> /dev/null; then
    fixed_layout=(setarch "$(uname -m)" -R)
  else
    echo "note: address space randomization cannot be turned off here; the fixed runs may differ a little" >&2
  fi
fi

run_one() {
  local target=$1 dir=$out/run/$1
  rm -rf "$dir"
  mkdir -p "$dir/corpus"
  cp "$here/corpus/$target/"* "$dir/corpus/"
  local options=(-timeout=10 -malloc_limit_mb=2048 -print_final_stats=1 -artifact_prefix=./)
  if [ -n "$seconds" ]; then
    options+=(-max_total_time="$seconds" -rss_limit_mb=2048)
  else
    # Nothing done on a clock either: no rereading of the corpus folder, no
    # return of the allocator's free memory.
    options+=(-seed="$fixed_seed" -runs="${fixed_runs[$target]}" -reload=0 -purge_allocator_interval=-1
              -rss_limit_mb=0)
  fi
  if [ -f "$here/$target.dict" ]; then
    cp "$here/$target.dict" "$dir/dict"
    options+=(-dict=dict)
  fi
  # shellcheck disable=SC2206
  options+=(${extra[$target]:-})
  if [ -n "$seconds" ]; then
    (cd "$dir" && "../../bin/${target}_fuzz" "${options[@]}" corpus > log 2>&1)
  else
    (cd "$dir" && env -i PATH=/usr/bin:/bin "${fixed_layout[@]}" "../../bin/${target}_fuzz" "${options[@]}" corpus \
       > log 2>&1)
  fi
}

summary() {
  local target=$1 log=$out/run/$1/log
  local runs rate cov features seed
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" 2>/dev/null || true)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" 2>/dev/null || true)
  cov=$( (grep -o 'cov: [0-9]*' "$log" || true) | tail -1 | cut -d' ' -f2)
  features=$( (grep -o 'ft: [0-9]*' "$log" || true) | tail -1 | cut -d' ' -f2)
  seed=$(sed -n 's/^INFO: Seed: *//p' "$log" 2>/dev/null || true)
  printf '%-10s %10s runs %7s exec/s  cov %s  ft %s  corpus %s  seed %s\n' "$target" "${runs:-?}" "${rate:-?}" \
    "${cov:-?}" "${features:-?}" "$(find "$out/run/$target/corpus" -type f | wc -l)" "${seed:-?}"
}

if [ -n "$seconds" ]; then
  echo "Fuzzing ${targets[*]} for ${seconds} s each from a random seed, $jobs at a time"
else
  echo "Fuzzing ${targets[*]} on fixed inputs from seed $fixed_seed, $jobs at a time"
fi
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
