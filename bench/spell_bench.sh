#!/usr/bin/env bash
# The spelling check of a 10 KB message against the static C hello CGI, a
# hello that sleeps 1 ms (the floor of a page that takes the user lock) and
# hunspell -l on the same text, in one run; then the dictionary load
# against the list size.
#   bench/spell_bench.sh [SECONDS]      (default 5 s per page)
source "$(dirname "$0")/bench_common.sh"

seconds=${1:-5}
need_quorbane
build_hello hello
build_hello hello_1ms "$lock_pause_us"
/usr/bin/python3 bench/spell_bench.py "$seconds" "$scratch/hello" "$scratch/hello_1ms" \
  "$PWD/build/web/quorbane" "$PWD/templates/default" "$PWD/build/words.dat"
