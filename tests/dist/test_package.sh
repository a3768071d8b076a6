#!/usr/bin/env bash
# The Debian package of a build: made by cpack, its files where Debian and
# the service expect them, its dependencies computed, its manual clean and
# its unit accepted by systemd-analyze.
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
    '-rw-r--r-- root/root ./usr/share/vantorel-lite/BeginIP.txt' \
    '-rw-r--r-- root/root ./usr/share/vantorel-lite/EndIP.txt' \
    '-rw-r--r-- root/root ./usr/share/vantorel-lite/IDCiti.txt' \
    '-rw-r--r-- root/root ./usr/share/vantorel-lite/RusName.txt' \
    '-rw-r--r-- root/root ./usr/share/vantorel-lite/CountryName.txt' \
    '-rw-r--r-- root/root ./usr/share/vantorel-lite/Domain.txt' \
    '-rw-r--r-- root/root ./usr/share/vantorel-lite/BeginIP6.txt' \
    '-rw-r--r-- root/root ./usr/share/vantorel-lite/EndIP6.txt' \
    '-rw-r--r-- root/root ./usr/share/vantorel-lite/IDCiti6.txt' \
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
if grep -E '\.xml$|/usr/local|/libexec/' "$tmp/contents"; then fail "unexpected files (above)"; fi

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
  if ! verdict=$(MANPATH=$tmp/root/usr/share/man systemd-analyze verify --root="$tmp/root" "$unit" 2>&1) ||
      [ -n "$verdict" ]; then
    fail "systemd-analyze verify: $verdict"
  fi
else
  echo "SKIP: systemd-analyze verify (systemd-analyze is not installed)"
fi
# The capability comes only from the drop-in the installation may write.
! grep -q '^AmbientCapabilities' "$unit" || fail "the unit itself grants a capability"

if [ "$failures" -gt 0 ]; then
  echo "0 passed, 1 failed"
  exit 1
fi
echo "1 passed, 0 failed"
