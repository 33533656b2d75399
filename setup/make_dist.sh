#!/bin/sh
# Builds the distribution that klsetup installs from: a directory holding
# the CGI (quorbane.cgi), the wizard, the sample configuration (and the WML
# copy's, dunwick.ini), the wizard's defaults (kldflt.dat), the help file
# and the default template set (tpl/, its WML pages beside the HTML
# ones), and the same packed as a tarball.
# Usage: make_dist.sh SOURCE_DIR CGI KLSETUP OUT_DIR TARBALL [WORDS]
# WORDS: the spelling word list the build made, shipped as tpl/words.dat.
set -eu
src=$1 cgi=$2 wizard=$3 out=$4 tarball=$5 words=${6:-}
stage=$out.new
rm -rf "$stage"
mkdir -p "$stage/tpl"
cp "$cgi" "$stage/quorbane.cgi"
cp "$wizard" "$stage/klsetup"
chmod 0755 "$stage/quorbane.cgi" "$stage/klsetup"
# The installed programs need no debugging information.
if command -v strip >/dev/null; then strip "$stage/quorbane.cgi" "$stage/klsetup"; fi
cp "$src/setup/qsetup.hlp" "$stage/qsetup.hlp"
cp "$src/templates/default/"* "$stage/tpl/"
if [ -n "$words" ] && [ -f "$words" ]; then cp "$words" "$stage/tpl/words.dat"; fi
# The pages carry the stamps an upgrade compares (set qbn_s2, version
# 2.0a): the header line and the checksum, written by the wizard itself in
# a scratch directory that keeps its log away from the distribution.
stamp=$(mktemp -d)
abs_tpl=$(cd "$stage/tpl" && pwd)
abs_wizard=$(cd "$(dirname "$wizard")" && pwd)/$(basename "$wizard")
printf '%s\nqbn_s2\n2.0a\n%s\n\n' "$abs_tpl" "$abs_tpl" | (cd "$stamp" && "$abs_wizard" -header >/dev/null)
rm -rf "$stamp"
# The sample configuration: the demo's, without its placeholders (the
# wizard writes the templates, work area and host lines from the answers)
# and without the comment that explains them.
{
  echo "# Sample configuration of quorbane. klsetup writes the installed copy:"
  echo "# these lines, then the domain, host, templates, work area and images"
  echo "# lines from its answers. One setting a line: name, white space, value."
  grep -v '{' "$src/scripts/quorbane-demo.ini" | grep -v '^# Sample configuration' \
    | grep -v '^# name, white space, value' | grep -v '^# scripts/demo.sh' \
    | grep -v '^pophost ' | grep -v '^smtphost '
} >"$stage/quorbane.ini"
# The WML copy of the CGI (dunwick.cgi) is configured from the same sample,
# answering in WML.
{ cat "$stage/quorbane.ini"; echo "# The WML copy answers in WML."; echo "wml true"; } >"$stage/dunwick.ini"
# The defaults the wizard starts from, made by its own -make dialogue: the
# directories of a Debian web server (script directory, images inside the
# document root, templates and work area under /var/lib).
version=$(env -i "$cgi" -version | sed -n 's/^Version: .* v//p' | head -n 1)
make=$(mktemp -d)
(
  cd "$make"
  printf '%s\n' "${version:-1}" "" UNIX YES /var/lib/quorbane /var/www/html/tqimg /usr/lib/cgi-bin NO NO "" "" \
    | env -i PATH=/usr/bin:/bin "$wizard" -make >make.out 2>&1
) || { cat "$make/make.out" >&2; rm -rf "$make"; exit 1; }
# Without its "wml FALSE" line: the start value "NO" keeps the WML question
# a yes/no one.
grep -v '^wml ' "$make/kldflt_UNIX.dat" >"$stage/kldflt.dat"
rm -rf "$make"
chmod 0644 "$stage"/*.ini "$stage/kldflt.dat" "$stage/qsetup.hlp" "$stage"/tpl/*
rm -rf "$out"
mv "$stage" "$out"
tar -C "$(dirname "$out")" -czf "$tarball.new" --owner=0 --group=0 "$(basename "$out")"
mv "$tarball.new" "$tarball"
