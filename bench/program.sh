#!/usr/bin/env bash
# The whole program against the download engine alone: one 512 MiB download
# from nginx on loopback into tmpfs, with the engine's settings (ten
# connections, 20480-byte blocks). The program runs as its entry point runs
# it, offscreen, driven by tests/drivers/window_driver: the address of a
# share page (served by the same nginx) typed, "下载" clicked, the window
# closed once the title says that the task ended. The engine is
# bench/bench_engine. They take turns in each run; medians over RUNS runs of
#   download  the download itself: in the program from the click to the end
#             title (the page fetch included), in the engine from AddTask to
#             its end event
#   process   the whole process from exec to exit; the program's includes
#             loading Qt, building and showing the window, and its release
# and the median of the runs' own ratios, program to engine, which a machine
# whose load changes from run to run disturbs less; and the memory: the peak
# resident (/usr/bin/time), the address space before the download (VmSize:
# the program's once its window shows) and its peak (VmPeak), and the peak
# resident as the process itself counts it (VmHWM).
#   bench/program.sh [RUNS]     (default 7)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-7}

source bench/common.sh
bench_build bench_engine window_driver
engine=$PWD/build/bench/bench_engine
program=$PWD/build/tests/window_driver

bench_workdir
head -c $((512 << 20)) /dev/urandom >"$work/www/big.bin"
mkdir -p "$work/www/share" "$work/home/Desktop" "$work/home/.config"
bench_nginx
media="http://127.0.0.1:$port/big.bin"
printf '<html><script>var d={"song_name":"Bench","tail_name":"","playurl":"%s","playurl_video":"%s","poi_id":"0"};</script></html>\n' \
  "$media" "$media" >"$work/www/share/bench.html"
page="http://127.0.0.1:$port/share/bench.html"
saved="$work/home/Desktop/Bench.mp3"

# bench_engine ends with "complete N bytes (low 32 bits) in S s" on stderr.
engine_download() { awk '$1 == "complete" {print $(NF - 1); found = 1} END {exit !found}' "$work/stderr"; }
# The driver prints "clicked MS" and "ended MS complete".
program_download() {
  awk '$1 == "clicked" {c = $2} $1 == "ended" {e = $2; ok = ($3 == "complete")}
       END {if (!ok) exit 1; printf "%.6f\n", (e - c) / 1000}' "$work/stdout"
}

declare -a engine_process engine_download engine_mem program_process program_download program_mem
declare -a engine_idle engine_peak engine_high program_idle program_peak program_high
for ((r = 1; r <= runs; r++)); do
  read -r t m < <(measure "$work/out/engine.bin" "$engine" "$media" "$work/out/engine.bin")
  engine_process+=("$t")
  engine_mem+=("$m")
  read -r i p h < <(memory_of "$work/stderr")
  engine_idle+=("$i") engine_peak+=("$p") engine_high+=("$h")
  engine_download+=("$(engine_download)")
  if [ "$r" = 1 ] && ! cmp -s "$work/out/engine.bin" "$work/www/big.bin"; then
    echo "engine: the file differs" >&2
    exit 1
  fi
  rm -f "$work/out/engine.bin"

  read -r t m < <(HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" QT_QPA_PLATFORM=offscreen \
    measure "$saved" "$program" "$page" --close-at=end --limit-ms=120000)
  program_process+=("$t")
  program_mem+=("$m")
  read -r i p h < <(memory_of "$work/stdout")
  program_idle+=("$i") program_peak+=("$p") program_high+=("$h")
  program_download+=("$(program_download)") || {
    echo "program: the task did not complete" >&2
    cat "$work/stdout" >&2
    exit 1
  }
  if [ "$r" = 1 ] && ! cmp -s "$saved" "$work/www/big.bin"; then
    echo "program: the file differs" >&2
    exit 1
  fi
  rm -f "$saved"
done

med() { printf '%s\n' "$@" | median; }
# The median of the ratios a[i] / b[i]; the arrays are given by name.
paired() {
  local -n a=$1 b=$2
  local i
  for i in "${!a[@]}"; do awk -v x="${a[$i]}" -v y="${b[$i]}" 'BEGIN{print x/y}'; done | median
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN{printf "%.3f", a/b}'; }
mib() { awk -v k="$1" 'BEGIN{printf "%.1f", k/1024}'; }
ed=$(med "${engine_download[@]}")
pd=$(med "${program_download[@]}")
ep=$(med "${engine_process[@]}")
pp=$(med "${program_process[@]}")
echo
echo "512 MiB from nginx on loopback into tmpfs, median of $runs runs"
printf '%-8s %12s %12s %10s %12s %10s %10s\n' '' 'download s' 'process s' 'peak MiB' 'idle VmSize' 'VmPeak' 'VmHWM'
printf '%-8s %12.3f %12.3f %10s %12s %10s %10s\n' engine "$ed" "$ep" "$(mib "$(med "${engine_mem[@]}")")" \
  "$(mib "$(med "${engine_idle[@]}")")" "$(mib "$(med "${engine_peak[@]}")")" "$(mib "$(med "${engine_high[@]}")")"
printf '%-8s %12.3f %12.3f %10s %12s %10s %10s\n' program "$pd" "$pp" "$(mib "$(med "${program_mem[@]}")")" \
  "$(mib "$(med "${program_idle[@]}")")" "$(mib "$(med "${program_peak[@]}")")" "$(mib "$(med "${program_high[@]}")")"
printf '%-8s %12s %12s\n' 'ratio' "$(ratio "$pd" "$ed")" "$(ratio "$pp" "$ep")"
printf '%-8s %12.3f %12.3f\n' 'paired' "$(paired program_download engine_download)" \
  "$(paired program_process engine_process)"
echo
echo "downloads (s): engine ${engine_download[*]}"
echo "               program ${program_download[*]}"
echo "processes (s): engine ${engine_process[*]}"
echo "               program ${program_process[*]}"
