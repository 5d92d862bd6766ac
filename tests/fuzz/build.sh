#!/usr/bin/env bash
# Builds the fuzz targets with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, each from only the sources it exercises (no Qt,
# no network). The programs go to tests/fuzz/out/bin/ (or $FUZZ_OUT/bin/).
#
#   tests/fuzz/build.sh [target...]      default: every target
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
# shellcheck source=SCRIPTDIR/../../deps.sh
source ./deps.sh
melquin_install "${melquin_fuzz_packages[@]}"
out=${FUZZ_OUT:-$root/tests/fuzz/out}
cxx=${FUZZ_CXX:-clang++-14}

# Each target and the product sources it links.
declare -A sources=(
  [extraction]="app/extraction.cpp platform/regex.cpp platform/encoding.cpp platform/text.cpp"
  [address]="platform/download/address.cpp platform/http_address.cpp platform/download/naming.cpp platform/encoding.cpp platform/text.cpp"
  [answer]="platform/download/answer.cpp platform/download/naming.cpp platform/encoding.cpp platform/text.cpp"
  [naming]="app/file_name.cpp platform/download/naming.cpp platform/encoding.cpp platform/text.cpp"
)
declare -A libraries=(
  [extraction]="-lboost_regex"
  [address]="-lcurl"
  [answer]=""
  [naming]=""
)
all_targets=(extraction address answer naming)

targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=("${all_targets[@]}")
for target in "${targets[@]}"; do
  [ -n "${sources[$target]+set}" ] || { echo "unknown fuzz target: $target" >&2; exit 2; }
done

# shellcheck disable=SC2054  # the commas belong to -fsanitize
# Sources and headers are named relative to the checkout: the programs
# carry their names (__FILE__, the sanitizers' source locations), and so do
# not depend on where the checkout lies, nor do the inputs of a fixed run.
flags=(-std=c++20 -O1 -g -fno-omit-frame-pointer -Wall -Wextra -I.
       -fsanitize=address,undefined -fno-sanitize-recover=all)
mkdir -p "$out/obj" "$out/bin"
# Objects built with other flags are built anew.
if [ "$(cat "$out/obj/flags" 2> /dev/null)" != "${flags[*]}" ]; then
  rm -f "$out/obj/"*.o "$out/obj/"*.d
  printf '%s' "${flags[*]}" > "$out/obj/flags"
fi

# Compiles one source into out/obj unless its object is newer than it and
# every header it includes; product sources get coverage feedback without
# libFuzzer's main.
compile() {
  local source=$1 object=$out/obj/${1//\//_}.o
  local deps=${object%.o}.d
  if [ -f "$object" ] && [ -f "$deps" ]; then
    local stale=0 dep
    # The headers named in the dependency file, which holds no blank in a name.
    # shellcheck disable=SC2013
    for dep in $(sed -e 's/^[^:]*://' -e 's/\\$//' "$deps"); do
      [ "$dep" -nt "$object" ] && { stale=1; break; }
    done
    [ $stale -eq 0 ] && return 0
  fi
  "$cxx" "${flags[@]}" -fsanitize=fuzzer-no-link -MMD -MF "$deps" -c "$source" -o "$object"
}

needed=()
for target in "${targets[@]}"; do
  read -ra listed <<< "${sources[$target]}"
  needed+=("${listed[@]}" "tests/fuzz/${target}_fuzz.cpp")
done
mapfile -t needed < <(printf '%s\n' "${needed[@]}" | sort -u)

# Compile in parallel, a few at a time: the machine is shared.
jobs=${FUZZ_BUILD_JOBS:-3}
pids=()
for source in "${needed[@]}"; do
  compile "$source" &
  pids+=($!)
  if [ ${#pids[@]} -ge "$jobs" ]; then
    wait "${pids[0]}"
    pids=("${pids[@]:1}")
  fi
done
for pid in "${pids[@]}"; do wait "$pid"; done

for target in "${targets[@]}"; do
  objects=()
  read -ra listed <<< "${sources[$target]}"
  for source in "${listed[@]}" "tests/fuzz/${target}_fuzz.cpp"; do
    objects+=("$out/obj/${source//\//_}.o")
  done
  # shellcheck disable=SC2086
  "$cxx" "${flags[@]}" -fsanitize=fuzzer "${objects[@]}" ${libraries[$target]} -o "$out/bin/${target}_fuzz"
  echo "built $out/bin/${target}_fuzz"
done
