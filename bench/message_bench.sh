#!/usr/bin/env bash
# Opening a 1 MB message and downloading its attachment through lighttpd,
# against the static C hello CGI and a hello that pauses 1 ms (the lock's
# pause), in one run. Prints requests per second, the ratios and the CPU
# time per request of the CGI processes.
#   bench/message_bench.sh [SECONDS]      (default 5 s per page)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-5}
[[ -x build/web/quorbane ]] || { echo "build/web/quorbane is not built" >&2; exit 1; }
scratch=$(mktemp -d /tmp/qb-bench.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
cc -O2 -static -o "$scratch/hello" bench/hello_cgi.c
cc -O2 -static -DHELLO_PAUSE_US=1000 -o "$scratch/hello_pause" bench/hello_cgi.c
/usr/bin/python3 bench/message_bench.py "$seconds" "$scratch/hello" "$scratch/hello_pause" \
  "$PWD/build/web/quorbane" "$PWD/templates/default"
