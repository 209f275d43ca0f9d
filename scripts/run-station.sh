#!/usr/bin/env bash
# Starts the demo station laid out in $1. Without a display the launcher cannot
# open, so the same search runs through quarno-cli instead.
set -euo pipefail
station=${1:?usage: run-station.sh STATION_FOLDER}

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$station/quarno"
fi

echo "No display found (DISPLAY is not set): running a search, a build and a programming through quarno-cli instead."
echo "To see the windows, run 'make run' from a desktop session, or: xvfb-run -a $station/quarno"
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
