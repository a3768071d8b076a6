#!/usr/bin/env bash
# The Debian package of a build: made by cpack, its files where Debian and
# the service expect them, its dependencies computed, its manual clean, its
# unit accepted by systemd-analyze and exposed at most 2.0 by its security
# verdict, and lintian with no error or warning (nor any hardening notice)
# at --info. The lintian tags and the exposure are printed.
# Usage: test_package.sh BUILD_DIR   (leaves the package in BUILD_DIR/package)
set -euo pipefail
build=$(cd "$1" && pwd)
out=$build/package
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

rm -f "$out"/vantorel-lite_*.deb
(cd "$build" && cpack -G DEB -B "$out" >"$tmp/cpack.log" 2>&1) || {
  cat "$tmp/cpack.log" >&2
  echo "0 passed, 1 failed"
  exit 1
}
deb=$(echo "$out"/vantorel-lite_*.deb)

dpkg-deb -c "$deb" | awk '{print $1, $2, $6}' >"$tmp/contents"
for entry in \
    '-rwxr-xr-x root/root ./usr/bin/Vantorel_lite' \
    '-rwxr-xr-x root/root ./usr/bin/vantorel-lite' \
    '-rwxr-xr-x root/root ./usr/lib/vantorel-lite/getenv.exe' \
    '-rw-r--r-- root/root ./usr/lib/systemd/system/vantorel-lite.service' \
    '-rw-r--r-- root/root ./etc/default/vantorel-lite' \
    '-rw-r--r-- root/root ./usr/share/applications/vantorel-lite.desktop' \
    '-rw-r--r-- root/root ./usr/share/icons/hicolor/48x48/apps/vantorel-lite.png' \
    '-rw-r--r-- root/root ./usr/share/man/man1/Vantorel_lite.1.gz' \
    '-rw-r--r-- root/root ./usr/share/man/man1/vantorel-lite.1.gz' \
    '-rw-r--r-- root/root ./usr/share/doc/vantorel-lite/copyright' \
    '-rw-r--r-- root/root ./usr/share/doc/vantorel-lite/changelog.gz' \
    '-rw-r--r-- root/root ./usr/share/doc/vantorel-lite/examples/vantorel-lite-visits.sql' \
    '-rw-r--r-- root/root ./usr/share/doc/vantorel-lite/examples/vantorel-lite-pgsql.conf' \
    '-rw-r--r-- root/root ./usr/share/doc/vantorel-lite/examples/vantorel-lite-imfile.conf' \
    '-rw-r--r-- root/root ./usr/share/doc/vantorel-lite/examples/vantorel-lite-forward.conf' \
    '-rw-r--r-- root/root ./usr/share/doc/vantorel-lite/examples/vantorel-lite-collector.conf' \
    '-rw-r--r-- root/root ./usr/share/vantorel-lite/BeginIP.txt' \
    '-rw-r--r-- root/root ./usr/share/vantorel-lite/EndIP.txt' \
    '-rw-r--r-- root/root ./usr/share/vantorel-lite/IDCiti.txt' \
    '-rw-r--r-- root/root ./usr/share/vantorel-lite/RusName.txt' \
    '-rw-r--r-- root/root ./usr/share/vantorel-lite/CountryName.txt' \
    '-rw-r--r-- root/root ./usr/share/vantorel-lite/Domain.txt' \
    '-rw-r--r-- root/root ./usr/share/vantorel-lite/BeginIP6.txt' \
    '-rw-r--r-- root/root ./usr/share/vantorel-lite/EndIP6.txt' \
    '-rw-r--r-- root/root ./usr/share/vantorel-lite/IDCiti6.txt' \
    '-rw-r--r-- root/root ./usr/share/vantorel-lite/CrawlerAgents.txt' \
    '-rw-r--r-- root/root ./usr/share/vantorel-lite/AsnBeginIP.txt' \
    '-rw-r--r-- root/root ./usr/share/vantorel-lite/AsnEndIP.txt' \
    '-rw-r--r-- root/root ./usr/share/vantorel-lite/AsnNumber.txt' \
    '-rw-r--r-- root/root ./usr/share/vantorel-lite/AsnBeginIP6.txt' \
    '-rw-r--r-- root/root ./usr/share/vantorel-lite/AsnEndIP6.txt' \
    '-rw-r--r-- root/root ./usr/share/vantorel-lite/AsnNumber6.txt' \
    '-rw-r--r-- root/root ./usr/share/vantorel-lite/AsnName.txt' \
    '-rw-r--r-- root/root ./usr/share/vantorel-lite/ATTRIBUTION' \
    '-rw-r--r-- root/root ./usr/share/vantorel-lite/Data/Geo/BluePlanet.bmp' \
    '-rw-r--r-- root/root ./usr/share/vantorel-lite/Data/Geo/X.txt' \
    '-rw-r--r-- root/root ./usr/share/vantorel-lite/Data/Geo/Y.txt' \
    '-rw-r--r-- root/root ./usr/share/vantorel-lite/Data/Geo/Value.txt'; do
  grep -qxF -- "$entry" "$tmp/contents" || fail "the package lacks: $entry"
done
# Nothing outside the places a package may own, no store and no build path.
if grep -vE ' \./(etc/default|usr/(bin|lib|share))(/|$)| \./(etc|usr)?/?$' "$tmp/contents"; then
  fail "files outside /usr/{bin,lib,share} and /etc/default (above)"
fi
# The reference tables' binary form is made where the program runs, never shipped.
if grep -E '\.xml$|/usr/local|/libexec/|ReferenceTables\.bin' "$tmp/contents"; then
  fail "unexpected files (above)"
fi

depends=$(dpkg-deb -f "$deb" Depends)
for package in adduser libc6 libqt6core6 libqt6gui6 libqt6widgets6 libstdc++6; do
  [[ ", $depends," == *", $package "[\(,]* || ", $depends," == *", $package,"* ]] ||
    fail "Depends lacks $package: $depends"
done
dpkg-deb --ctrl-tarfile "$deb" | tar -tvf - >"$tmp/control"
for script in postinst prerm postrm; do
  grep -qE "^-rwxr-xr-x .* \./$script$" "$tmp/control" || fail "no executable $script"
done
[ "$(dpkg-deb -I "$deb" conffiles)" = /etc/default/vantorel-lite ] || fail "the options file is no conffile"
dpkg-deb -x "$deb" "$tmp/root"

man_warnings=$(man --warnings -E UTF-8 -l "$tmp/root/usr/share/man/man1/Vantorel_lite.1.gz" 2>&1 >/dev/null)
[ -z "$man_warnings" ] || fail "the manual has warnings: $man_warnings"
for option in $("$tmp/root/usr/bin/Vantorel_lite" --help | grep -oE '^  --[a-z-]+'); do
  zgrep -qF -- "${option//-/\\-}" "$tmp/root/usr/share/man/man1/Vantorel_lite.1.gz" ||
    fail "the manual does not tell $option"
done

# systemd-analyze reads the unit in the unpacked package (its launcher, its
# manual) beside this system's targets; its warnings count as failures.
unit=$tmp/root/usr/lib/systemd/system/vantorel-lite.service
if command -v systemd-analyze >/dev/null; then
  mkdir -p "$tmp/root/etc/systemd/system"
  cp /usr/lib/systemd/system/*.target /usr/lib/systemd/system/*.slice "$tmp/root/etc/systemd/system/"
  # ExecReload's kill, as every Debian system has it.
  mkdir -p "$tmp/root/bin"
  cp /bin/kill "$tmp/root/bin/kill"
  if ! verdict=$(MANPATH=$tmp/root/usr/share/man systemd-analyze verify --root="$tmp/root" "$unit" 2>&1) ||
      [ -n "$verdict" ]; then
    fail "systemd-analyze verify: $verdict"
  fi
else
  echo "SKIP: systemd-analyze verify (systemd-analyze is not installed)"
fi
# The capability comes only from the drop-in the installation may write.
! grep -q '^AmbientCapabilities' "$unit" || fail "the unit itself grants a capability"

# The security verdict of the unit as shipped, then with the drop-in that
# grants the raw ICMP socket (written as postinst writes it).
exposure() { # ROOT: the overall exposure of the unit under ROOT
  systemd-analyze security --offline=true --root="$1" vantorel-lite.service 2>&1 |
    sed -n 's/.*Overall exposure level for vantorel-lite.service: \([0-9.]*\).*/\1/p'
}
if systemd-analyze security --help 2>/dev/null | grep -q -- --offline; then
  dropin_root=$tmp/dropin-root
  mkdir -p "$dropin_root/etc/systemd/system/vantorel-lite.service.d" "$dropin_root/usr/lib/systemd/system"
  cp "$unit" "$dropin_root/usr/lib/systemd/system/"
  dpkg-deb -e "$deb" "$tmp/control-files"
  sed -n "/<<'END'$/,/^END$/p" "$tmp/control-files/postinst" | sed '1d;$d' \
    >"$dropin_root/etc/systemd/system/vantorel-lite.service.d/raw-icmp.conf"
  grep -qx 'AmbientCapabilities=CAP_NET_RAW' "$dropin_root/etc/systemd/system/vantorel-lite.service.d/raw-icmp.conf" ||
    fail "no drop-in text in postinst"
  for root_and_name in "$tmp/root:as shipped" "$dropin_root:with the CAP_NET_RAW drop-in"; do
    figure=$(exposure "${root_and_name%%:*}")
    echo "FIGURE: systemd-analyze security, ${root_and_name#*:}: ${figure:-no figure}"
    awk -v f="${figure:-99}" 'BEGIN { exit !(f <= 2.0) }' ||
      fail "the unit's exposure ${root_and_name#*:} is ${figure:-unknown}, above 2.0"
  done
else
  echo "SKIP: systemd-analyze security (this systemd has no --offline)"
fi

# lintian at --info: errors and warnings fail, and so does any hardening
# notice; the tags are printed (overrides with their reasons are in
# /usr/share/lintian/overrides/vantorel-lite).
if command -v lintian >/dev/null; then
  lintian --info --display-info --no-tag-display-limit "$deb" 2>/dev/null | grep -E '^[EWIP]: ' >"$tmp/lintian" || true
  echo "FIGURE: lintian: $(grep -c '^E: ' "$tmp/lintian") errors, $(grep -c '^W: ' "$tmp/lintian") warnings," \
    "$(grep -c '^I: ' "$tmp/lintian") notices"
  sed 's/^/  /' "$tmp/lintian"
  grep -qE '^[EW]: ' "$tmp/lintian" && fail "lintian errors or warnings (above)"
  grep -qE '^I: .*hardening' "$tmp/lintian" && fail "lintian finds a binary not hardened (above)"
else
  echo "SKIP: lintian (not installed)"
fi

if [ "$failures" -gt 0 ]; then
  echo "0 passed, 1 failed"
  exit 1
fi
echo "1 passed, 0 failed"
