#!/usr/bin/env bash
# What `./z5 run` starts. The data client itself is not built yet, so nothing of the system's main
# job can run: this says so plainly instead of pretending.
set -euo pipefail
cd "$(dirname "$(readlink -f "$0")")/.."
echo "z5 run: the data client is not part of this build yet; nothing to run." >&2
exit 1
