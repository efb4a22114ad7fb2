#!/usr/bin/env bash
# Times an upload sent as plain `curl -T` chunk requests, which carry
# curl's own `Expect: 100-continue` for every body over 1 KiB: one create,
# one PATCH per 8 MiB chunk, then the completion. Prints each chunk's
# time_total, the whole time and the load, and checks the finished file.
# Usage: bench/upload/curl_chunks.sh <path to mirn_test_server> [MiB]
set -euo pipefail

server_binary=${1:?usage: curl_chunks.sh <mirn_test_server> [MiB]}
mib=${2:-64}
chunk=$((8 * 1024 * 1024))

work=$(mktemp -d /tmp/mirn-curl-chunks-XXXXXX)
server_pid=""
cleanup() {
  exec 3>&- 2>/dev/null || true
  [[ -n "$server_pid" ]] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
source "$(dirname "$0")/../test_server.sh"

mkdir -p "$work/inbox"
start_test_server "$server_binary" "$work" "" "$work/inbox"

curl -sf -c "$work/cookies" -H "Origin: $origin" -H 'Content-Type: application/json' \
  -d "{\"code\":\"$code\"}" "${url}api/v1/auth"
csrf=$(json_field "$(curl -sf -b "$work/cookies" "${url}api/v1/session")" csrfToken)
request() { curl -sf -b "$work/cookies" -H "Origin: $origin" -H "x-mirn-csrf: $csrf" "$@"; }

head -c "$((mib * 1024 * 1024))" /dev/urandom > "$work/source"
split -b "$chunk" -d -a 4 "$work/source" "$work/chunk."
create="{\"name\":\"curl.bin\",\"size\":$((mib * 1024 * 1024)),\"lastModified\":1,\"clientToken\":\"\"}"
upload_id=$(json_field "$(request -H 'Content-Type: application/json' -d "$create" "${url}api/v1/uploads")" uploadId)

begin=$(date +%s.%N)
offset=0
echo -n "chunk seconds:"
for part in "$work"/chunk.*; do
  echo -n " $(request -o /dev/null -w '%{time_total}' -H "upload-offset: $offset" -X PATCH -T "$part" \
    "${url}api/v1/uploads/$upload_id")"
  offset=$((offset + $(stat -c %s "$part")))
done
echo
request -o /dev/null -X POST "${url}api/v1/uploads/$upload_id/complete"
end=$(date +%s.%N)
echo "$mib MiB in $(echo "$end - $begin" | bc) s, load average $(cut -d' ' -f1 /proc/loadavg)"

finished=("$work"/inbox/curl*.bin)
cmp -s "$work/source" "${finished[0]}" && echo "the finished file is byte-identical" || {
  echo "the finished file differs from the source" >&2
  exit 1
}
