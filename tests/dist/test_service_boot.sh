#!/usr/bin/env bash
# The package's unit under a real systemd: the package that test_package.sh
# left in BUILD_DIR/package is installed with apt-get in a Debian 12 tree
# with systemd, which systemd-nspawn boots (its own network: loopback only).
# There service-in-boot.sh starts the service, sends it a visit, reloads,
# stops it and tries a bad option; its findings are printed. Skips with one
# line where the machine cannot boot a container. As root, with Debian's
# archive reachable.
# Usage: test_service_boot.sh BUILD_DIR
# The tree's base and the downloaded packages are kept under
# BUILD_DIR/boot-test for the next run.
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
cache=$build/boot-test
started=$SECONDS
step() { echo "[$((SECONDS - started))s] $*"; }
fail() {
  echo "FAIL: $*" >&2
  echo "0 passed, 1 failed"
  exit 1
}
skip() {
  echo "SKIP: $*"
  exit 77
}
[ "$(id -u)" = 0 ] || skip "booting a container needs root"
command -v systemd-nspawn >/dev/null || skip "no systemd-nspawn (tools/install-deps installs systemd-container)"
command -v debootstrap >/dev/null || fail "no debootstrap (tools/install-deps installs it)"
deb=$(echo "$build"/package/vantorel-lite_*.deb)
[ -f "$deb" ] || fail "no package in $build/package (test_package.sh makes it)"
source "$here/debian_tree.sh"
debian_tree "$cache" vantorel-boot systemd,systemd-sysv,dbus
install_in_tree "$deb"
umount "$work/var/cache/apt/archives"
umount "$work/proc"

# The check runs once the system is up, then powers it off.
# Every visit traced (no reuse of a route), so that each finds its way to ICMP.
echo 'VANTOREL_OPTS="--whois-host 127.0.0.1 --whois-port 9 --trace-reuse 0 --visits-out /var/log/vantorel-lite/visits.jsonl --instance boot-test"' \
  >"$work/etc/default/vantorel-lite"
install -m 755 "$here/service-in-boot.sh" "$work/root/service-in-boot.sh"
cat >"$work/etc/systemd/system/boot-check.service" <<'END'
[Unit]
Description=The vantorel-lite unit, checked
After=multi-user.target
[Service]
Type=oneshot
ExecStart=/root/service-in-boot.sh
END
ln -s /etc/systemd/system/boot-check.service "$work/etc/systemd/system/default.target.wants/boot-check.service" 2>/dev/null ||
  { mkdir -p "$work/etc/systemd/system/default.target.wants" &&
    ln -s /etc/systemd/system/boot-check.service "$work/etc/systemd/system/default.target.wants/"; }
# No console login to wait for.
rm -f "$work/etc/systemd/system/getty.target.wants/"* 2>/dev/null || true

step "booting it with systemd-nspawn"
status=0
timeout 240 systemd-nspawn --quiet --register=no --keep-unit --private-network -D "$work" -b \
  </dev/null >"$cache/boot.log" 2>&1 || status=$?
result=$work/root/boot-result
if ! grep -q '^booted$' "$result" 2>/dev/null; then
  skip "systemd-nspawn could not boot the tree here (status $status; $(grep -av '^\s*$' "$cache/boot.log" | tail -1 | tr -d '\r' | cut -c1-120))"
fi
sed 's/^/  /' "$result"
sed -n 's/^exposure /FIGURE: systemd-analyze security, under systemd in the container: /p' "$result"
grep -q '^done$' "$result" || fail "the check did not finish (status $status); see $work/root/boot-check.log"
if grep -q '^FAIL' "$result"; then
  sed 's/^/  check: /' "$work/root/boot-check.log" >&2
  fail "$(grep -c '^FAIL' "$result") findings failed"
fi
step "done"
echo "1 passed, 0 failed"
