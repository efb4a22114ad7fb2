#!/usr/bin/env bash
# Installs what a fresh machine is missing: the Debian packages of
# deps/debian-packages.txt and the npm packages of the pages. Safe to re-run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

missing=()
while read -r package; do
  [[ -z "$package" || "$package" == \#* ]] && continue
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done < "$root/deps/debian-packages.txt"

if ((${#missing[@]})); then
  if [[ $(id -u) -ne 0 ]]; then
    echo "setup: missing Debian packages (run as root to install): ${missing[*]}" >&2
    exit 1
  fi
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # Some of these packages are daemons (firewalld, nginx) that the tests start
  # on their own, inside namespaces; installing them must not start them on
  # the host. policy-rc.d answering 101 tells the maintainer scripts so.
  guard=""
  if [[ ! -e /usr/sbin/policy-rc.d ]]; then
    guard=/usr/sbin/policy-rc.d
    printf '#!/bin/sh\nexit 101\n' > "$guard"
    chmod 0755 "$guard"
    trap 'rm -f "$guard"' EXIT
  fi
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
  if [[ -n "$guard" ]]; then rm -f "$guard"; trap - EXIT; fi
fi

for page in "$root"/apps/*/; do
  [[ -f "$page/package-lock.json" ]] || continue
  if [[ ! -d "$page/node_modules" || "$page/package-lock.json" -nt "$page/node_modules/.package-lock.json" ]]; then
    echo "setup: npm ci in ${page#$root/}"
    (cd "$page" && npm ci --no-audit --no-fund)
  fi
done
