#!/usr/bin/env bash
# The settings page and its save against the static C hello CGI and a hello
# that sleeps 1 ms (the floor of a page that takes the user lock), through
# lighttpd in one run, with the CPU time per request.
#   bench/settings_bench.sh [SECONDS]      (default 5 s per page)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-5}
[[ -x build/web/quorbane ]] || { echo "build/web/quorbane is not built" >&2; exit 1; }
scratch=$(mktemp -d /tmp/qb-bench.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
cc -O2 -static -o "$scratch/hello" bench/hello_cgi.c
cc -O2 -static -DHELLO_PAUSE_US=1000 -o "$scratch/hello_1ms" bench/hello_cgi.c
/usr/bin/python3 bench/settings_bench.py "$seconds" "$scratch/hello" "$scratch/hello_1ms" \
  "$PWD/build/web/quorbane" "$PWD/templates/default"
