#!/usr/bin/env bash
# What `./z5 run` starts: the system's main job on a private deployment in the user's data folder
# (${XDG_DATA_HOME:-~/.local/share}/z5/run): the reference data service, a practice with its query
# suite, and the data client carrying a batch of work through. See tools/mainjob/main.cpp.
#   ./z5 run           one round trip, then everything stops; exit status 0 when it completed
#   ./z5 run --keep    leave the data client and the data service running afterwards
#   ./z5 run --stop    stop what --keep left running
set -euo pipefail
cd "$(dirname "$(readlink -f "$0")")/.."

program=build/release/tools/mainjob/z5-mainjob
if [[ ! -x "$program" ]]; then
  echo "z5 run: $program is missing; run ./z5 build first." >&2
  exit 1
fi
exec "$program" "$@"
