#!/usr/bin/env bash
# Installs what is missing, builds optimised and starts the transfer service
# on this PC's local network address (the adapter of the default route).
# The phone opens the printed URL and signs in with the printed access code.
#
# The settings file is $MIRN_SETTINGS, or ~/.config/de.mirn.desktop/settings.json;
# when it does not exist, one is written that shares ~/MIRN/Freigabe for
# downloads and receives uploads in ~/MIRN/Eingang. MIRN_ADDRESS (A.B.C.D/PREFIX)
# and MIRN_PORT choose another address or port.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release --target mirn_test_server

config_home=${XDG_CONFIG_HOME:-$HOME/.config}
settings=${MIRN_SETTINGS:-$config_home/de.mirn.desktop/settings.json}
if [[ ! -e "$settings" ]]; then
  share=$HOME/MIRN/Freigabe
  inbox=$HOME/MIRN/Eingang
  mkdir -p "$share" "$inbox" "$(dirname "$settings")"
  profile_id=$(cat /proc/sys/kernel/random/uuid)
  umask 077
  cat >"$settings" <<JSON
{
  "version": 4,
  "profiles": [
    {
      "id": "$profile_id",
      "name": "Standard",
      "downloadShare": {"enabled": true, "path": "$share"},
      "uploadShare": {"enabled": true, "path": "$inbox"},
      "overrides": {"network": null, "port": null, "limits": null}
    }
  ],
  "activeProfileId": "$profile_id",
  "preferredAdapterId": null,
  "port": 8765,
  "maxUploadBytes": 21474836480,
  "maxInboxBytes": 107374182400,
  "maxInboxFiles": 10000,
  "idleTimeoutMinutes": null,
  "trustedNetworks": []
}
JSON
  echo "run: wrote $settings (downloads from $share, uploads into $inbox)" >&2
fi

address=${MIRN_ADDRESS:-}
if [[ -z "$address" ]]; then
  device=$(ip -4 route show default | awk '{for (i = 1; i < NF; i++) if ($i == "dev") {print $(i + 1); exit}}')
  [[ -n "$device" ]] || { echo "run: no default route; set MIRN_ADDRESS=A.B.C.D/PREFIX" >&2; exit 1; }
  address=$(ip -o -4 addr show dev "$device" scope global | awk '{print $4; exit}')
  [[ -n "$address" ]] || { echo "run: $device has no IPv4 address; set MIRN_ADDRESS" >&2; exit 1; }
fi

port_arguments=()
[[ -n "${MIRN_PORT:-}" ]] && port_arguments=(--port "$MIRN_PORT")
exec build/release/bin/mirn_test_server --settings "$settings" --address "$address" "${port_arguments[@]}"
