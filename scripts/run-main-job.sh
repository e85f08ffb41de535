#!/usr/bin/env bash
# What `./z5 run` starts. The data client program is built, but no deployment is laid out for it here
# yet, so this runs the other end of its wire: the reference data service on its default port, with its
# store in the user's data folder, until Ctrl-C. It says plainly what it is.
set -euo pipefail
cd "$(dirname "$(readlink -f "$0")")/.."

program=build/release/tools/dataservice/z5-dataservice
store="${XDG_DATA_HOME:-$HOME/.local/share}/z5/dataservice"

if [[ ! -x "$program" ]]; then
  echo "z5 run: $program is missing; run ./z5 build first." >&2
  exit 1
fi

cat >&2 <<MSG
z5 run: no deployment of the data client is laid out yet. Starting the reference data service
        instead (the server end that a data client polls), with its store in $store.
        Queue work with:   $program enqueue --store "$store" --practice CODE --category 2 --title SYSINFO
        See deliveries:    $program received --store "$store"
        Stop it with Ctrl-C.
MSG
mkdir -p "$store"
exec "$program" serve --store "$store"
