#!/usr/bin/env bash
# run_in_subnet.sh <command> [arguments...]
#
# Runs the command inside a network namespace holding 10.77.0.1/24, joined by
# a veth pair to a second namespace at 10.77.0.2/24 that stands for the
# phone (its name in MIRN_PHONE_NETNS, the service side's interface in
# MIRN_SERVICE_INTERFACE). Both are removed afterwards. Needs root: without
# it the script exits 77 (skipped).
set -euo pipefail

if [[ $(id -u) -ne 0 ]]; then
  echo "SKIPPED: the desktop service tests need root to create network namespaces."
  exit 77
fi

tag=$$
service_ns=mirn-pg-srv-$tag
phone_ns=mirn-pg-web-$tag
service_if=mpg${tag}a
phone_if=mpg${tag}b
cleanup() {
  ip netns delete "$service_ns" 2>/dev/null || true
  ip netns delete "$phone_ns" 2>/dev/null || true
}
trap cleanup EXIT

ip netns add "$service_ns"
ip netns add "$phone_ns"
ip -n "$service_ns" link set lo up
ip -n "$phone_ns" link set lo up
ip link add "$service_if" netns "$service_ns" type veth peer name "$phone_if" netns "$phone_ns"
ip -n "$service_ns" addr add 10.77.0.1/24 dev "$service_if"
ip -n "$phone_ns" addr add 10.77.0.2/24 dev "$phone_if"
ip -n "$service_ns" link set "$service_if" up
ip -n "$phone_ns" link set "$phone_if" up

export MIRN_PHONE_NETNS=$phone_ns MIRN_SERVICE_INTERFACE=$service_if
status=0
ip netns exec "$service_ns" "$@" || status=$?
exit "$status"
