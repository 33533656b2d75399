#!/usr/bin/env bash
# Installs what bench/peer_bench.py runs beside this program: Roundcube with
# its SQLite driver and php-fpm, Dovecot's IMAP server, sqwebmail and
# courier-authlib's userdb (Debian packages), with no service started by
# the installation. The bench itself keeps every file it writes in its own
# scratch directory. Not part of the test suite or CI.
#   sudo bench/peer_setup.sh
set -euo pipefail
[[ $(id -u) -eq 0 ]] || { echo "run as root" >&2; exit 1; }
packages=(roundcube roundcube-sqlite3 php-fpm dovecot-imapd sqwebmail courier-authlib-userdb sqlite3 lighttpd
          dovecot-pop3d)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  # No package's service starts during the installation: the bench runs its own private instances.
  policy=/usr/sbin/policy-rc.d
  made_policy=0
  if [[ ! -e $policy ]]; then
    printf '#!/bin/sh\nexit 101\n' > "$policy" && chmod 755 "$policy" && made_policy=1
  fi
  trap '[[ $made_policy == 1 ]] && rm -f "$policy"' EXIT
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi
echo "peer packages present: ${packages[*]}"
