# Sourced by the bench wrappers: strict mode, the source tree as the working
# directory, a scratch directory removed on exit ($scratch), and the static
# hello CGI built into it.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

lock_pause_us=1000  # the hello that pauses as long as a page that takes the user lock
scratch=$(mktemp -d /tmp/qb-bench.XXXXXX)
trap 'rm -rf "$scratch"' EXIT

# need_quorbane: stops unless build/web/quorbane is built.
need_quorbane() {
  [[ -x build/web/quorbane ]] || { echo "build/web/quorbane is not built" >&2; exit 1; }
}

# build_hello NAME [PAUSE_US]: the static hello CGI as $scratch/NAME, pausing PAUSE_US µs per request if given.
build_hello() {
  local flags=()
  [[ -n ${2:-} ]] && flags=("-DHELLO_PAUSE_US=$2")
  cc -O2 -static "${flags[@]}" -o "$scratch/$1" bench/hello_cgi.c
}
