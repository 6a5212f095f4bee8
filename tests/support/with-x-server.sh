#!/usr/bin/env bash
# Runs a command on a private X server of its own (x-server.sh) and ends the server
# afterwards; the command's exit status is the script's.
#   with-x-server.sh COMMAND [ARGUMENTS...]
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/x-server.sh"
trap x_server_stop EXIT
x_server_start || exit 1
"$@"
