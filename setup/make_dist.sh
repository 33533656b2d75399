#!/bin/sh
# Builds the distribution that klsetup installs from: a directory holding
# the CGI (quorbane.cgi), the wizard, the sample configuration, the help
# file and the default template set (tpl/, its WML pages beside the HTML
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
# The WML copy of the CGI (dunwick.cgi) is configured from the same sample.
cp "$stage/quorbane.ini" "$stage/dunwick.ini"
chmod 0644 "$stage"/*.ini "$stage/qsetup.hlp" "$stage"/tpl/*
rm -rf "$out"
mv "$stage" "$out"
tar -C "$(dirname "$out")" -czf "$tarball.new" --owner=0 --group=0 "$(basename "$out")"
mv "$tarball.new" "$tarball"
