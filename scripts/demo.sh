#!/usr/bin/env bash
# The demo: installs what is missing, builds the programs. Safe to run again.
# (From the login page on, it also serves the web mail through lighttpd on
# 127.0.0.1 with a demo mailbox.)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j8

echo
for p in build/web/quorbane build/setup/klsetup; do
  if [[ -x $p ]]; then echo "built: $p"; fi
done
echo "The web demo arrives with the login page: then this command serves the"
echo "web mail on 127.0.0.1 with a demo mailbox."
