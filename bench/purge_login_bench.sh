#!/usr/bin/env bash
# The login with the periodic purge due against the same login without it,
# through lighttpd in one run (median of N logins each, default 50, over a
# work area of USERS planted users, default 2000), with the hello CGI as the floor.
#   bench/purge_login_bench.sh [N] [USERS]
source "$(dirname "$0")/bench_common.sh"

n=${1:-50}
users=${2:-2000}
need_quorbane
build_hello hello
/usr/bin/python3 bench/purge_login_bench.py "$n" "$users" "$scratch/hello" \
  "$PWD/build/web/quorbane" "$PWD/templates/default"
