# What the benchmark scripts share: packages and the build, a work folder on
# tmpfs that goes away at exit, nginx on loopback serving $work/www (with
# limit_rate 4m under /limited/), timing under /usr/bin/time, the memory
# that the drivers report, and medians.
# Source it from the repository's root with `set -euo pipefail` in force.

source ./deps.sh

# Installs what the benchmarks need and builds the given targets.
bench_build() {
  melquin_install "${melquin_packages[@]}" "${melquin_test_packages[@]}" "${melquin_bench_packages[@]}"
  cmake -S . -B build -DMELQUIN_TESTS=ON >/dev/null
  cmake --build build -j3 --target "$@" >/dev/null
}

work=
nginx_pid=
bench_cleanup() {
  if [ -n "$nginx_pid" ]; then
    kill "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
  fi
  [ -n "$work" ] && rm -rf "$work"
}
trap bench_cleanup EXIT

# Makes $work (on tmpfs) with www/, out/ and nginx/ in it.
bench_workdir() {
  work=$(mktemp -d /dev/shm/melquin-bench-XXXXXX)
  chmod 755 "$work"
  mkdir -p "$work/www/limited" "$work/out" "$work/nginx"
}

# Starts nginx in the foreground on a free loopback port ($port) and waits
# until it answers. Put the files into $work/www first.
bench_nginx() {
  chmod -R a+rX "$work/www"
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  cat >"$work/nginx/nginx.conf" <<CONF
worker_processes 4;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 256; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$port;
    root $work/www;
    location /limited/ { limit_rate 4m; }
  }
}
CONF
  nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon off;' &
  nginx_pid=$!
  for _ in $(seq 100); do
    curl -s -o /dev/null -r 0-0 "http://127.0.0.1:$port/" && return 0
    sleep 0.05
  done
  echo "nginx did not start" >&2
  return 1
}

# Runs one command under /usr/bin/time after removing OUT (and the files that
# aria2c leaves beside it); prints "seconds peak_kib", the wall time to the
# microsecond. The command's stdout is kept in $work/stdout.
measure() {
  local out=$1
  shift
  rm -f "$out" "$out.aria2" "$out.st"
  local start=$EPOCHREALTIME
  /usr/bin/time -f '%M' -o "$work/time" "$@" >"$work/stdout" 2>"$work/stderr" || {
    echo "failed: $*" >&2
    cat "$work/stdout" "$work/stderr" >&2
    return 1
  }
  local end=$EPOCHREALTIME
  echo "$(awk -v a="$start" -v b="$end" 'BEGIN{printf "%.6f", b-a}') $(cat "$work/time")"
}

# From a driver's output with two "memory VmSize VmPeak VmHWM" lines (KiB),
# the first before the download and the last at the end: the idle VmSize,
# then the VmPeak and the VmHWM at the end.
memory_of() {
  awk '$1 == "memory" {if (!n++) idle = $2; peak = $3; high = $4}
       END {if (n < 2) exit 1; print idle, peak, high}' "$1"
}

# The median of the numbers on stdin, one a line.
median() { sort -g | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
