#!/usr/bin/env bash
# Installs what the build, the tests and the demo need, with apt-get, only
# when something is missing. Safe to run again (does nothing then). Runs
# apt-get as root, or through sudo for another user.
set -euo pipefail

PACKAGES=(
  cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev libbenchmark-dev libssl-dev libgumbo-dev
  dovecot-pop3d lighttpd python3-aiosmtpd python3-pytest
  chromium chromium-driver python3-selenium curl strace libpython3.11-testsuite
)

missing=()
for p in "${PACKAGES[@]}"; do
  if [[ "$(dpkg-query -W -f='${db:Status-Abbrev}' "$p" 2>/dev/null)" != ii* ]]; then
    missing+=("$p")
  fi
done
if ((${#missing[@]} == 0)); then
  echo "deps: all packages present"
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
echo "deps: done"
