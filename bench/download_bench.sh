#!/usr/bin/env bash
# Download benchmark: throughput of one loopback download from
# mirn_test_server against nginx serving the same file, and the server's
# resident memory during 12 parallel downloads. Usage:
#   bench/download_bench.sh <path to mirn_test_server> [rounds]
set -euo pipefail

server_binary=${1:?usage: download_bench.sh <mirn_test_server> [rounds]}
rounds=${2:-5}
file_mib=${MIRN_BENCH_FILE_MIB:-1024}
parallel=12

work=$(mktemp -d /tmp/mirn-bench-XXXXXX)
share="$work/share"
mkdir -p "$share" "$work/nginx"
chmod a+rx "$work" "$share"  # nginx's workers run as another user when started as root
server_pid=""
nginx_pid=""

cleanup() {
  [[ -n "$server_pid" ]] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  [[ -n "$nginx_pid" ]] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
  exec 3>&- 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
source "$(dirname "$0")/test_server.sh"
median() { python3 -c 'import statistics,sys; print(statistics.median(float(x) for x in sys.argv[1:]))' "$@"; }
kib_of() { awk -v key="$1:" '$1 == key { print $2 }' "/proc/$server_pid/status"; }

# The figures judge the target only on an idle machine.
load_at_start=$(cut -d' ' -f1 /proc/loadavg)
echo "Load average (1 min): $load_at_start"
if (( $(echo "$load_at_start >= 1" | bc -l) )) && [[ -z "${MIRN_BENCH_ANY_LOAD:-}" ]]; then
  echo "The machine is not idle (load 1 or more); set MIRN_BENCH_ANY_LOAD=1 to measure anyway." >&2
  exit 2
fi

echo "Preparing a ${file_mib} MiB file ..."
head -c "$((file_mib * 1024 * 1024))" /dev/urandom > "$share/big.bin"
head -c "$((256 * 1024 * 1024))" /dev/urandom > "$share/small.bin"
chmod a+r "$share"/*.bin

start_test_server "$server_binary" "$work" "$share" ""

# One session per client address: a session may run 3 downloads and an
# address 4, so the parallel run spreads over loopback addresses.
login() {
  curl -sf --interface "$1" -c "$work/cookies-$1" -H "Origin: $origin" -H 'Content-Type: application/json' \
    -d "{\"code\":\"$code\"}" "${url}api/v1/auth" > /dev/null
}
mirn_get() {  # address, file -> bytes per second
  curl -sf --interface "$1" -b "$work/cookies-$1" -o /dev/null -w '%{speed_download}' \
    "${url}api/v1/download?path=$2"
}

nginx_port=$(free_port)
cat > "$work/nginx/nginx.conf" <<CONF
daemon off;
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  client_body_temp_path $work/nginx;
  proxy_temp_path $work/nginx;
  fastcgi_temp_path $work/nginx;
  uwsgi_temp_path $work/nginx;
  scgi_temp_path $work/nginx;
  server { listen 127.0.0.1:$nginx_port; root $share; }
}
CONF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" &
nginx_pid=$!
for _ in $(seq 50); do curl -sf -o /dev/null "http://127.0.0.1:$nginx_port/small.bin" -r 0-0 && break; sleep 0.1; done

login 127.0.0.1
cat "$share/big.bin" > /dev/null  # both servers read from the page cache

echo "Throughput, $rounds rounds of ${file_mib} MiB over one loopback connection each:"
mirn_speeds=()
nginx_speeds=()
for round in $(seq "$rounds"); do
  mirn_speeds+=("$(mirn_get 127.0.0.1 big.bin)")
  nginx_speeds+=("$(curl -sf -o /dev/null -w '%{speed_download}' "http://127.0.0.1:$nginx_port/big.bin")")
  printf '  round %d: mirn %.0f MB/s, nginx %.0f MB/s\n' "$round" \
    "$(echo "${mirn_speeds[-1]} / 1000000" | bc -l)" "$(echo "${nginx_speeds[-1]} / 1000000" | bc -l)"
done
mirn_median=$(median "${mirn_speeds[@]}")
nginx_median=$(median "${nginx_speeds[@]}")
python3 - "$mirn_median" "$nginx_median" "$load_at_start" <<'PY'
import os, sys
mirn, nginx, at_start = float(sys.argv[1]), float(sys.argv[2]), sys.argv[3]
load = os.getloadavg()[0]
print(f"  median: mirn {mirn / 1e6:.0f} MB/s, nginx {nginx / 1e6:.0f} MB/s, ratio {mirn / nginx:.2f} (target >= 1.0), "
      f"load average {at_start} at the start, {load:.2f} now")
if max(float(at_start), load) >= 1:
    print("  the machine was not idle (load 1 or more): these figures do not judge the target")
PY

memory_run() {  # file name -> peak minus idle in KiB
  echo 5 > "/proc/$server_pid/clear_refs" 2>/dev/null || true  # restart the peak from now
  local idle pids=()
  idle=$(kib_of VmRSS)
  for i in $(seq "$parallel"); do
    mirn_get "127.0.0.$((10 + i))" "$1" > /dev/null &
    pids+=($!)
  done
  wait "${pids[@]}"
  echo $(($(kib_of VmHWM) - idle))
}

for i in $(seq "$parallel"); do login "127.0.0.$((10 + i))"; done
small_delta=$(memory_run small.bin)
big_delta=$(memory_run big.bin)
echo "Memory during $parallel parallel downloads (peak above idle, target < 65536 KiB):"
echo "  256 MiB file: ${small_delta} KiB"
echo "  ${file_mib} MiB file: ${big_delta} KiB"
