#!/usr/bin/env bash
# The launcher's working directory: made on the first run, refreshed where the
# shipped files are newer, the operator's stores never touched.
set -euo pipefail
launcher=$1
data=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export VANTOREL_DATA=$tmp/shipped VANTOREL_WORKDIR=$tmp/work VANTOREL_PROGRAM=$tmp/program
cp -r "$data" "$tmp/shipped"
rm -f "$tmp"/shipped/Data/*.xml
printf '#!/bin/sh\npwd > "%s/ran-in"; echo "$@" > "%s/args"\n' "$tmp" "$tmp" >"$VANTOREL_PROGRAM"
chmod +x "$VANTOREL_PROGRAM"
fail() { echo "FAIL: $*" >&2; exit 1; }

sh "$launcher" --headless --port 8081
[ "$(cat "$tmp/ran-in")" = "$tmp/work" ] || fail "not started in the working directory"
[ "$(cat "$tmp/args")" = "--headless --port 8081" ] || fail "arguments not passed on"
for f in BeginIP.txt EndIP.txt IDCiti.txt RusName.txt CountryName.txt Domain.txt \
    BeginIP6.txt EndIP6.txt IDCiti6.txt CrawlerAgents.txt AsnBeginIP.txt AsnNumber.txt AsnName.txt Data/Geo/X.txt Data/Geo/Y.txt Data/Geo/Value.txt Data/Geo/BluePlanet.bmp; do
  cmp -s "$tmp/shipped/$f" "$tmp/work/$f" || fail "$f not made on the first run"
done

echo '<stored/>' >"$tmp/work/Data/info.xml"
echo 'stale' >"$tmp/work/RusName.txt"
touch -d '2001-01-01' "$tmp/work/RusName.txt"
echo 'operator' >"$tmp/work/Domain.txt"
touch -d '2001-01-01' "$tmp/shipped/Domain.txt"
echo '<shipped/>' >"$tmp/shipped/Data/info.xml"
sh "$launcher"
cmp -s "$tmp/shipped/RusName.txt" "$tmp/work/RusName.txt" || fail "an older copy was not refreshed"
[ "$(cat "$tmp/work/Domain.txt")" = operator ] || fail "a newer copy was replaced"
[ "$(cat "$tmp/work/Data/info.xml")" = '<stored/>' ] || fail "a store was touched"

if VANTOREL_DATA=$tmp/none sh "$launcher" 2>/dev/null; then fail "started without shipped data"; fi
echo "1 passed, 0 failed"
