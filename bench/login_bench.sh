#!/usr/bin/env bash
# The login page and a session-checked page without POP3 work, against the
# static C hello CGI, through lighttpd in one run (ratios: time per request
# of the page / of hello).
#   bench/login_bench.sh [SECONDS]      (default 5 s per page)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-5}
[[ -x build/web/quorbane ]] || { echo "build/web/quorbane is not built" >&2; exit 1; }
scratch=$(mktemp -d /tmp/qb-bench.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
cc -O2 -static -o "$scratch/hello" bench/hello_cgi.c
/usr/bin/python3 bench/login_bench.py "$seconds" "$scratch/hello" "$PWD/build/web/quorbane" "$PWD/templates/default"
