# Sourced by the shell benchmarks: starts mirn_test_server on loopback with
# one profile whose download share and inbox are the given folders (an empty
# folder leaves that share off), and sets server_pid, url, code and origin.
# The caller's cleanup closes fd 3 and stops server_pid.
#   start_test_server <binary> <work folder> <download share or ""> <inbox or "">

json_field() { python3 -c 'import json,sys; print(json.loads(sys.argv[1])[sys.argv[2]])' "$1" "$2"; }

share_json() {  # folder -> the share's settings
  if [[ -n "$1" ]]; then echo "{\"enabled\":true,\"path\":\"$1\"}"; else echo '{"enabled":false,"path":""}'; fi
}

start_test_server() {
  local binary=$1 work=$2
  cat > "$work/settings.json" <<JSON
{"version":4,"profiles":[{"id":"00000000-0000-4000-8000-000000000001","name":"Standard",
"downloadShare":$(share_json "$3"),"uploadShare":$(share_json "$4"),
"overrides":{"network":null,"port":null,"limits":null}}],
"activeProfileId":"00000000-0000-4000-8000-000000000001"}
JSON
  # The server stops when its standard input closes: keep it open on fd 3.
  mkfifo "$work/server-stdin"
  "$binary" --settings "$work/settings.json" --address 127.0.0.1/8 --port 0 \
    < "$work/server-stdin" > "$work/server-out" 2> "$work/server-err" &
  server_pid=$!
  exec 3> "$work/server-stdin"
  for _ in $(seq 100); do [[ -s "$work/server-out" ]] && break; sleep 0.1; done
  local first_line
  first_line=$(head -n 1 "$work/server-out")
  url=$(json_field "$first_line" url)
  code=$(json_field "$first_line" accessCode)
  origin=${url%/}
}
