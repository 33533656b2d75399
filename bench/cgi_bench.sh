#!/usr/bin/env bash
# Start-up cost of the CGI: requests per second through lighttpd for a
# minimal static C hello CGI and for build/web/quorbane (when built), in one
# run, with the ratio (time per request of quorbane / of hello).
#   bench/cgi_bench.sh [SECONDS]      (default 5 s per program)
# quorbane reads a configuration and answers with its error page (the
# command of QB_BENCH_QUERY, default cmd=list, is not available without a
# session).
source "$(dirname "$0")/bench_common.sh"

seconds=${1:-5}
build_hello hello
programs=("hello=$scratch/hello")
files=()
if [[ -x build/web/quorbane ]]; then
  # The shipped template set, readable by the server's user.
  cp -R templates/default "$scratch/tpl"
  chmod 755 "$scratch" "$scratch/tpl" && chmod 644 "$scratch"/tpl/*
  printf 'templates %s\nseparator ||\nworkarea {work}\nlog_file {work}/quorbane.log\nnotest true\n' \
    "$scratch/tpl" > "$scratch/quorbane.ini"
  files+=(--file "quorbane.ini=$scratch/quorbane.ini")
  programs+=("quorbane=$PWD/build/web/quorbane?${QB_BENCH_QUERY:-cmd=list}")
else
  echo "note: build/web/quorbane is not built yet; measuring the hello CGI only"
fi
# A dynamically linked build of the same C program shows what static linking saves.
cc -O2 -o "$scratch/hello_dyn" bench/hello_cgi.c
programs+=("hello_dyn=$scratch/hello_dyn")

/usr/bin/python3 bench/cgi_bench.py "$seconds" "${files[@]}" "${programs[@]}"
