#!/usr/bin/env bash
# The assistant's settings page and its save against the static C hello CGI and a hello
# that sleeps 1 ms (the floor of a page that takes the user lock), through
# lighttpd in one run, with the CPU time per request.
#   bench/kconf_bench.sh [SECONDS]      (default 5 s per page)
source "$(dirname "$0")/bench_common.sh"

seconds=${1:-5}
need_quorbane
build_hello hello
build_hello hello_1ms "$lock_pause_us"
/usr/bin/python3 bench/kconf_bench.py "$seconds" "$scratch/hello" "$scratch/hello_1ms" \
  "$PWD/build/web/quorbane" "$PWD/templates/default"
