#!/usr/bin/env bash
# Compares the download engine (bench_engine) with curl on one connection,
# aria2c -x10 -s10 -k1M and axel -n 10, fetching from nginx on loopback into
# tmpfs: a 512 MiB file without a limit, and a 64 MiB file with nginx's
# limit_rate 4m per connection. Prints the medians of wall time and peak
# memory (/usr/bin/time) over RUNS runs; the tools take turns in each run,
# so the ratios compare runs made side by side. For the engine also its
# address space: VmSize before the task, VmPeak and VmHWM at its end.
#   bench/engine.sh [RUNS]      (default 5)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}

source bench/common.sh
bench_build bench_engine
driver=$PWD/build/bench/bench_engine

bench_workdir
head -c $((512 << 20)) /dev/urandom >"$work/www/big.bin"
head -c $((64 << 20)) /dev/urandom >"$work/www/limited/mid.bin"
bench_nginx

tools=(engine curl aria2c axel)
run_tool() {
  local tool=$1 url=$2 out=$3
  case $tool in
    engine) measure "$out" "$driver" "$url" "$out" ;;
    curl) measure "$out" curl -s -o "$out" "$url" ;;
    aria2c) measure "$out" aria2c -q -x10 -s10 -k1M --allow-overwrite=true --auto-file-renaming=false \
      -d "$(dirname "$out")" -o "$(basename "$out")" "$url" ;;
    axel) measure "$out" axel -q -n 10 -o "$out" "$url" ;;
  esac
}

bench_case() {
  local name=$1 url=$2 file=$3 tool_list=("${@:4}")
  declare -A times mems
  local idle=() peak=() high=()
  for ((r = 1; r <= runs; r++)); do
    for tool in "${tool_list[@]}"; do
      read -r t m < <(run_tool "$tool" "$url" "$work/out/$tool.bin")
      times[$tool]+="$t "
      mems[$tool]+="$m "
      if [ "$tool" = engine ]; then
        local i p h
        read -r i p h < <(memory_of "$work/stderr")
        idle+=("$i") peak+=("$p") high+=("$h")
      fi
      if [ "$tool" = engine ] && [ "$r" = 1 ]; then
        cmp -s "$work/out/engine.bin" "$file" || { echo "engine: file differs" >&2; exit 1; }
      fi
      rm -f "$work/out/$tool.bin"
    done
  done
  local engine_time
  engine_time=$(tr ' ' '\n' <<<"${times[engine]}" | grep . | median)
  echo
  echo "$name (median of $runs runs)"
  printf '%-8s %10s %14s %16s\n' tool 'wall s' 'peak MiB' 'time / engine'
  for tool in "${tool_list[@]}"; do
    local t m
    t=$(tr ' ' '\n' <<<"${times[$tool]}" | grep . | median)
    m=$(tr ' ' '\n' <<<"${mems[$tool]}" | grep . | median)
    printf '%-8s %10.3f %14.1f %16.2f\n' "$tool" "$t" "$(awk -v k="$m" 'BEGIN{print k/1024}')" \
      "$(awk -v a="$t" -v b="$engine_time" 'BEGIN{print a/b}')"
  done
  local mib='{printf "%.1f", $1 / 1024}'
  printf 'engine address space (MiB): idle VmSize %s, VmPeak %s, VmHWM %s\n' \
    "$(printf '%s\n' "${idle[@]}" | median | awk "$mib")" "$(printf '%s\n' "${peak[@]}" | median | awk "$mib")" \
    "$(printf '%s\n' "${high[@]}" | median | awk "$mib")"
}

bench_case "512 MiB, no limit" "http://127.0.0.1:$port/big.bin" "$work/www/big.bin" "${tools[@]}"
# curl on one connection at 4 MB/s would take 16 s a run: once is enough.
bench_case "64 MiB, limit_rate 4m per connection" "http://127.0.0.1:$port/limited/mid.bin" \
  "$work/www/limited/mid.bin" engine aria2c axel
runs=1 bench_case "64 MiB, limit_rate 4m, curl once" "http://127.0.0.1:$port/limited/mid.bin" \
  "$work/www/limited/mid.bin" engine curl
