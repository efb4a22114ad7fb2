#!/usr/bin/env bash
# How long the ufw calls of a rule's set-up, check and removal take, each
# timed on its own, in a network and mount namespace of the bench's own (no
# rule or file of the real host changes). Root only. Run it beside a load of
# your choice, on the same cores, for the figures that set the per-call
# bound in src/platform/firewall/manager_limits.h. Usage:
#   bench/ufw_calls_bench.sh [rounds]
# e.g. beside `taskset -c 6,7 cmake --build <dir> -j16`:
#   taskset -c 6,7 bench/ufw_calls_bench.sh 3
set -euo pipefail

rounds=${1:-3}
[[ $(id -u) == 0 ]] || { echo "needs root" >&2; exit 2; }
command -v ufw >/dev/null || { echo "ufw is not installed" >&2; exit 2; }

namespace=mirn-ufw-bench-$$
work=$(mktemp -d /tmp/mirn-ufw-bench-XXXXXX)
cleanup() {
  ip netns delete "$namespace" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
ip netns add "$namespace"

# Inside: copies of ufw's files bound over the host's, ufw kept off the
# host's sysctls and kernel modules, as the namespace tests do.
inside=$(cat <<'EOF'
set -euo pipefail
work=$1 rounds=$2
mount -t tmpfs none /run
cp -a /etc/ufw "$work/ufw" && mount --bind "$work/ufw" /etc/ufw
cp -a /etc/default/ufw "$work/default-ufw"
: > "$work/sysctl.conf"
sed -i "s|^IPT_SYSCTL=.*|IPT_SYSCTL=$work/sysctl.conf|; s|^IPT_MODULES=.*|IPT_MODULES=\"\"|" "$work/default-ufw"
mount --bind "$work/default-ufw" /etc/default/ufw
export LC_ALL=C LANG=C PATH=/usr/sbin:/usr/bin:/sbin:/bin
timed() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1 || echo "failed: $*" >&2
  end=$(date +%s.%N)
  awk -v what="$*" -v start="$start" -v end="$end" 'BEGIN { printf "%-84s %6.2f s\n", what, end - start }'
}
ranges="10.0.0.0/8 172.16.0.0/12 192.168.0.0/16"
for round in $(seq "$rounds"); do
  echo "round $round, $(uptime | sed 's/.*load/load/')"
  timed ufw --force default deny incoming
  timed ufw --force enable
  timed ufw status
  for range in $ranges; do
    timed ufw allow proto tcp from "$range" to any port 8765 comment 'MIRN Local Transfer'
  done
  timed ufw show added
  for range in $ranges; do
    timed ufw delete allow proto tcp from "$range" to any port 8765 comment 'MIRN Local Transfer'
  done
  timed ufw --force disable
done
EOF
)
ip netns exec "$namespace" unshare --mount --propagation private bash -c "$inside" inside "$work" "$rounds"
