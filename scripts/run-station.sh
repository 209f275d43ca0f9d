#!/usr/bin/env bash
# Starts the demo station laid out in $1, with a demo update published by the
# programs in $2 and served by a local FTP server while the station runs.
# Without a display the launcher cannot open, so the same search and the
# update run through quarno-cli instead.
set -euo pipefail
station=${1:?usage: run-station.sh STATION_FOLDER BIN_FOLDER}
bin=${2:?usage: run-station.sh STATION_FOLDER BIN_FOLDER}
station=$(cd "$station" && pwd)
scripts=$(cd "$(dirname "$0")" && pwd)
ini=$station/quarno.ini

# The key and the published folder lie beside the station, never inside it:
# the publisher packs the whole program folder.
outside=$(dirname "$station")
keys=$outside/demo-keys
key=$keys/demo.key
update=$outside/demo-update

# Value of a key of the station's settings: everything after the first '='.
setting() {
  local line
  line=$(grep -m1 "^$1=" "$ini") || { echo "run-station: $1 missing in $ini" >&2; exit 1; }
  line=${line#*=}
  printf '%s' "${line%$'\r'}"
}

# Replaces a key's value in place; GNU sed -i keeps the file's 0600 mode.
set_setting() {
  local value=${2//\\/\\\\}
  value=${value//|/\\|}
  value=${value//&/\\&}
  sed -i "s|^$1=.*\$|$1=$value|" "$ini"
}

server_pid=
stop_server() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=
  fi
}
trap stop_server EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The signing key is made once; its public half is kept beside it because
# keygen prints it only when it makes the key.
if [ ! -s "$key" ] || [ ! -s "$key.pub" ]; then
  rm -f "$key" "$key.pub"
  mkdir -p -m 0700 "$keys"
  "$bin/quarno-publish" keygen --secret-key "$key" >"$key.pub.tmp"
  mv "$key.pub.tmp" "$key.pub"
fi
public_key=$(tr -d '[:space:]' <"$key.pub")
if ! [[ $public_key =~ ^[0-9a-fA-F]{64}$ ]]; then
  echo "run-station: $key.pub holds no public key; delete $keys to make a new pair" >&2
  exit 1
fi
set_setting ProgramPublicKey "$public_key"

# The published date must be later than the station's, so the update button
# finds a newer catalogue on every run: today, or the day after the station's
# date when that is today or later.
date_now=$(date +%Y%m%d)
date_pub=$date_now
station_date=
if [ -f "$station/Dati/Temp/agg.dat" ]; then
  IFS=';' read -r station_date _ <"$station/Dati/Temp/agg.dat" || true
fi
if [[ $station_date =~ ^([0-9]{2})/([0-9]{2})/([0-9]{4})$ ]]; then
  next=$(date -d "${BASH_REMATCH[3]}-${BASH_REMATCH[2]}-${BASH_REMATCH[1]} + 1 day" +%Y%m%d 2>/dev/null) || next=
  if [ -n "$next" ] && [ "$next" -gt "$date_pub" ]; then
    date_pub=$next
  fi
fi
date_pub=$(date -d "$date_pub" +%d/%m/%Y)

rm -rf "$update"
mkdir -p "$update"
"$bin/quarno-publish" --catalogue "$station/Dati/catc.dat" --rom "$station/Dati/vortadb.mdb" \
  --settings "$ini" --program "$station" --date "$date_pub" --kind 1 \
  --out "$update/quarnoupd" --sign "$key"

# The system Python: the first python3 on the path may not see pyftpdlib.
# The password goes through the environment, not the process list.
ftp_user=$(setting UpdateServerUser)
ftp_password=$(setting UpdateServerPassword)
coproc SERVER {
  QUARNO_FTP_PASSWORD=$ftp_password exec /usr/bin/python3 "$scripts/ftp_server.py" "$update" "$ftp_user"
}
server_pid=$SERVER_PID
port=
if read -r -t 20 word value <&"${SERVER[0]}" && [ "$word" = port ]; then
  port=$value
fi
if ! [[ $port =~ ^[0-9]+$ ]]; then
  echo "run-station: the demo update server did not start" >&2
  exit 1
fi
set_setting UpdateServerHost "127.0.0.1:$port"
set_setting ConnectionTestUrl "ftp://127.0.0.1:$port/"

echo "Demo update of $date_pub published in $update/quarnoupd (signing key $key),"
echo "served on ftp://127.0.0.1:$port/ while the station runs."

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  # Not exec: the server must be stopped when the station ends.
  "$station/quarno"
  exit
fi

echo "No display found (DISPLAY is not set): running a search, a build, a programming and the update through quarno-cli instead."
echo "To see the windows, run 'make run' from a desktop session, or: xvfb-run -a make run"
echo
echo "\$ quarno-cli search --folder $station --brand-id 0 --type 0 --model KV"
"$station/quarno-cli" search --folder "$station" --brand-id 0 --type 0 --model KV
echo
echo "\$ quarno-cli build --folder $station --slot Q0023 --slot Q0091 --slot Q0015"
"$station/quarno-cli" build --folder "$station" --slot Q0023 --slot Q0091 --slot Q0015
echo
echo "\$ quarno-cli program --folder $station --slot Q0023 --slot Q0091 --slot Q0015 --simulate hid --save-remote $station/telecomando.s19"
"$station/quarno-cli" program --folder "$station" --slot Q0023 --slot Q0091 --slot Q0015 --simulate hid \
  --save-remote "$station/telecomando.s19"
echo "The simulated remote's flash is in $station/telecomando.s19, its fuses and lock in telecomando.s19.txt."
echo
echo "\$ cat $station/Dati/Temp/agg.dat"
cat "$station/Dati/Temp/agg.dat"
echo "\$ quarno-cli update --folder $station"
status=0
"$station/quarno-cli" update --folder "$station" || status=$?
echo "(exit $status)"
echo "\$ cat $station/Dati/Temp/agg.dat"
cat "$station/Dati/Temp/agg.dat"
exit "$status"
