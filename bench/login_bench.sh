#!/usr/bin/env bash
# The login page and a session-checked page without POP3 work, against the
# static C hello CGI, through lighttpd in one run (ratios: time per request
# of the page / of hello).
#   bench/login_bench.sh [SECONDS]      (default 5 s per page)
source "$(dirname "$0")/bench_common.sh"

seconds=${1:-5}
need_quorbane
build_hello hello
/usr/bin/python3 bench/login_bench.py "$seconds" "$scratch/hello" "$PWD/build/web/quorbane" "$PWD/templates/default"
