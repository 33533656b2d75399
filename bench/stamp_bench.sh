#!/usr/bin/env bash
# The login and a session page from the stamped distribution templates and
# from the plain source set, each against the static hello CGI (ratios:
# time per request of the page / of hello; CPU per request beside hello's).
#   bench/stamp_bench.sh [SECONDS]      (default 5 s per page)
source "$(dirname "$0")/bench_common.sh"

seconds=${1:-5}
need_quorbane
[[ -d build/dist/quorbane/tpl ]] || { echo "build/dist/quorbane is not built" >&2; exit 1; }
build_hello hello
build_hello hello_lock "$lock_pause_us"
/usr/bin/python3 bench/stamp_bench.py "$seconds" "$scratch/hello" "$scratch/hello_lock" "$PWD/build/web/quorbane" \
  "$PWD/templates/default" "$PWD/build/dist/quorbane/tpl"
