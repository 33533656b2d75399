#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (build-fuzz/) and runs every
# fuzz/fuzz_<name>.cpp for FUZZ_SECONDS seconds (default 30), all in
# parallel. Seeds come from fuzz/corpus/<name>/ and are copied to a scratch
# corpus, so the repository is not written; a crashing input is kept in
# fuzz/crashes/<name>/ (ignored by git) and should become a seed once fixed.
set -euo pipefail
cd "$(dirname "$0")/.."

FUZZ_SECONDS=${FUZZ_SECONDS:-30}
BUILD=${QB_FUZZ_BUILD:-build-fuzz}

cmake -S . -B "$BUILD" -G Ninja -DQB_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$BUILD" -j8

names=()
for src in fuzz/fuzz_*.cpp; do
  [[ -e $src ]] || continue
  names+=("$(basename "$src" .cpp)")
done
if ((${#names[@]} == 0)); then
  echo "fuzz: no fuzz targets yet"
  exit 0
fi

scratch=$(mktemp -d /tmp/qb-fuzz.XXXXXX)
trap 'rm -rf "$scratch"' EXIT

run_one() {  # run_one fuzz_<name>
  local target=$1 name=${1#fuzz_}
  local work=$scratch/$target bin=$BUILD/fuzz/$target
  mkdir -p "$work/corpus" "$work/artifacts"
  if [[ -d fuzz/corpus/$name ]]; then
    cp -R "fuzz/corpus/$name/." "$work/corpus/"
  fi
  local args=(-max_total_time="$FUZZ_SECONDS" -timeout=25 -rss_limit_mb=2048
              -print_final_stats=1 -artifact_prefix="$work/artifacts/")
  [[ -f fuzz/$name.dict ]] && args+=(-dict="fuzz/$name.dict")
  local rc=0
  if [[ ! -x $bin ]]; then
    echo "fuzz target $bin was not built" >"$work/log"
    rc=1
  else
    "$bin" "${args[@]}" "$work/corpus" >"$work/log" 2>&1 || rc=$?
  fi
  echo "$rc" >"$work/rc"
}
export -f run_one
export scratch BUILD FUZZ_SECONDS

echo "fuzz: ${#names[@]} target(s), ${FUZZ_SECONDS}s each, in parallel"
jobs=$(nproc)
printf '%s\n' "${names[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$1"' _ {} || true

failed=0
for t in "${names[@]}"; do
  rc=$(cat "$scratch/$t/rc" 2>/dev/null || echo 1)
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$scratch/$t/log" | grep -o '[0-9]*$' || true)
  if [[ $rc == 0 ]]; then
    echo "fuzz: $t passed (${runs:-?} runs)"
  else
    failed=1
    echo "fuzz: $t FAILED (exit $rc)"
    tail -n 60 "$scratch/$t/log" | sed "s/^/  $t| /"
    if compgen -G "$scratch/$t/artifacts/*" >/dev/null; then
      mkdir -p "fuzz/crashes/${t#fuzz_}"
      cp "$scratch/$t/artifacts/"* "fuzz/crashes/${t#fuzz_}/"
      echo "  input kept in fuzz/crashes/${t#fuzz_}/"
    fi
  fi
done
exit "$failed"
