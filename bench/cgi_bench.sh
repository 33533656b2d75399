#!/usr/bin/env bash
# Start-up cost of the CGI: requests per second through lighttpd for a
# minimal static C hello CGI and for build/web/quorbane (when built), in one
# run, with the ratio (time per request of quorbane / of hello).
#   bench/cgi_bench.sh [SECONDS]      (default 5 s per program)
# QB_BENCH_QUERY sets the query string sent to quorbane.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-5}
scratch=$(mktemp -d /tmp/qb-bench.XXXXXX)
trap 'rm -rf "$scratch"' EXIT

cc -O2 -static -o "$scratch/hello" bench/hello_cgi.c
programs=("hello=$scratch/hello")
if [[ -x build/web/quorbane ]]; then
  programs+=("quorbane=$PWD/build/web/quorbane${QB_BENCH_QUERY:+?$QB_BENCH_QUERY}")
else
  echo "note: build/web/quorbane is not built yet; measuring the hello CGI only"
fi
# A dynamically linked build of the same C program shows what static linking saves.
cc -O2 -o "$scratch/hello_dyn" bench/hello_cgi.c
programs+=("hello_dyn=$scratch/hello_dyn")

/usr/bin/python3 bench/cgi_bench.py "$seconds" "${programs[@]}"
