#!/usr/bin/env bash
# Opening a 1 MB message and downloading its attachment through lighttpd,
# against the static C hello CGI and a hello that pauses 1 ms (the lock's
# pause), in one run. Prints requests per second, the ratios and the CPU
# time per request of the CGI processes.
#   bench/message_bench.sh [SECONDS]      (default 5 s per page)
source "$(dirname "$0")/bench_common.sh"

seconds=${1:-5}
need_quorbane
build_hello hello
build_hello hello_pause "$lock_pause_us"
/usr/bin/python3 bench/message_bench.py "$seconds" "$scratch/hello" "$scratch/hello_pause" \
  "$PWD/build/web/quorbane" "$PWD/templates/default"
