#!/usr/bin/env bash
# Installs what the build, the tests and the demo need, with apt-get, only
# when something is missing. Safe to run again (does nothing then). Runs
# apt-get as root, or through sudo for another user.
set -euo pipefail

PACKAGES=(
  cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev libbenchmark-dev nettle-dev libgumbo-dev
  dovecot-pop3d lighttpd nginx-light fcgiwrap python3-aiosmtpd python3-pytest
  chromium chromium-driver python3-selenium curl strace libpython3.11-testsuite tmux libxml2-utils
  poppassd openbsd-inetd wamerican hunspell hunspell-en-us
)

# The accessibility engine the browser tests inject into the pages, from the
# npm registry into tests/system/node_modules (not part of the tree).
AXE_DIR="$(cd "$(dirname "$0")/.." && pwd)/tests/system"
install_axe() {
  if [[ -f $AXE_DIR/node_modules/axe-core/axe.min.js ]]; then return 0; fi
  echo "deps: installing axe-core into $AXE_DIR/node_modules"
  npm install --no-save --no-package-lock --no-audit --no-fund --loglevel=error \
    --prefix "$AXE_DIR" axe-core@4 </dev/null
}

missing=()
for p in "${PACKAGES[@]}"; do
  if [[ "$(dpkg-query -W -f='${db:Status-Abbrev}' "$p" 2>/dev/null)" != ii* ]]; then
    missing+=("$p")
  fi
done
# npm from Debian only where no npm is installed (a Node.js from elsewhere
# brings its own, and Debian's package would conflict with it).
if ! command -v npm >/dev/null; then missing+=(npm); fi
if ((${#missing[@]} == 0)); then
  echo "deps: all packages present"
  install_axe
  exit 0
fi
echo "deps: installing ${missing[*]}"

if ((EUID == 0)); then
  SUDO=()
elif command -v sudo >/dev/null; then
  SUDO=(sudo)
else
  echo "deps: need root or sudo to install: ${missing[*]}" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
# Wait for a dpkg lock held by another apt run instead of failing.
APT=("${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -y -q
     -o DPkg::Lock::Timeout=1800 -o Dpkg::Options::=--force-confdef
     -o Dpkg::Options::=--force-confold)

# The test peers are started privately by the tests; keep the packages'
# system services from starting (and taking ports) while they install.
policy=/usr/sbin/policy-rc.d
own_policy=0
if [[ ! -e $policy ]]; then
  printf '#!/bin/sh\nexit 101\n' | "${SUDO[@]}" tee "$policy" >/dev/null
  "${SUDO[@]}" chmod 755 "$policy"
  own_policy=1
fi
cleanup() { if ((own_policy)); then "${SUDO[@]}" rm -f "$policy"; fi; }
trap cleanup EXIT

if ! "${APT[@]}" install "${missing[@]}"; then
  echo "deps: install failed; refreshing the package lists and retrying"
  "${APT[@]}" update
  "${APT[@]}" install "${missing[@]}"
fi
install_axe
echo "deps: done"
