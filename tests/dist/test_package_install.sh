#!/usr/bin/env bash
# Installs the package that test_package.sh left in BUILD_DIR/package with
# apt-get in a fresh Debian 12 chroot and checks what its installation made:
# the user and groups, the state and dump folders, the ICMP decision, a
# disabled service; then runs the unit's command line there by hand as the
# user vantorel (visit-by-hand.sh), as systemd cannot run in a chroot, and
# purges the package. As root, with Debian's archive reachable.
# Usage: test_package_install.sh BUILD_DIR
# The chroot's base and the downloaded packages are kept under
# BUILD_DIR/package-chroot for the next run.
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
cache=$build/package-chroot
started=$SECONDS
step() { echo "[$((SECONDS - started))s] $*"; }
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
if [ "$(id -u)" != 0 ]; then
  echo "SKIP: the install in a chroot needs root"
  exit 77
fi
command -v debootstrap >/dev/null || fail "no debootstrap (tools/install-deps installs it)"
deb=$(echo "$build"/package/vantorel-lite_*.deb)
[ -f "$deb" ] || fail "no package in $build/package (test_package.sh makes it)"

source "$here/debian_tree.sh"
debian_tree "$cache" vantorel-chroot
cp "$here/visit-by-hand.sh" "$work/tmp/"
install_in_tree "$deb"

step "checking the installation"
[ "$(in_tree id -gn vantorel)" = vantorel ] || fail "no user vantorel"
in_tree id -Gn vantorel | grep -qw vantorel-dump || fail "vantorel is not in vantorel-dump"
[ "$(in_tree getent passwd vantorel | cut -d: -f6,7)" = /var/lib/vantorel-lite:/usr/sbin/nologin ] ||
  fail "vantorel's home or shell"
[ "$(in_tree stat -c '%U:%G %a' /var/lib/vantorel-lite)" = "vantorel:vantorel-dump 710" ] ||
  fail "the state folder: $(in_tree stat -c '%U:%G %a' /var/lib/vantorel-lite)"
[ "$(in_tree stat -c '%U:%G %a' /var/lib/vantorel-lite/dump)" = "root:vantorel-dump 2770" ] ||
  fail "the dump folder: $(in_tree stat -c '%U:%G %a' /var/lib/vantorel-lite/dump)"
[ ! -e "$work/etc/systemd/system/multi-user.target.wants/vantorel-lite.service" ] ||
  fail "the package enabled the service"
# The drop-in is there exactly when this machine's range leaves out the
# user's groups (postinst read it through the chroot's /proc).
read -r low high <<<"$(cat /proc/sys/net/ipv4/ping_group_range)"
open=no
for gid in $(in_tree id -G vantorel); do
  if [ "$gid" -ge "$low" ] && [ "$gid" -le "$high" ]; then open=yes; fi
done
dropin=$work/etc/systemd/system/vantorel-lite.service.d/raw-icmp.conf
if [ $open = yes ]; then
  [ ! -e "$dropin" ] || fail "CAP_NET_RAW granted though the range ($low $high) is open"
else
  grep -qx 'AmbientCapabilities=CAP_NET_RAW' "$dropin" || fail "no CAP_NET_RAW though the range ($low $high) is closed"
fi
echo "  ping_group_range $low $high: CAP_NET_RAW drop-in $([ -e "$dropin" ] && echo written || echo not written)"
# Configured again where the range is open (as systemd sets it on Debian),
# the package takes the capability back; where it is closed, grants it.
for range in "0 2147483647" "1 0"; do
  unshare --net sh -c 'echo "$1" >/proc/sys/net/ipv4/ping_group_range
      chroot "$2" /var/lib/dpkg/info/vantorel-lite.postinst configure' _ "$range" "$work" >/dev/null
  case "$range:$([ -e "$dropin" ] && echo granted)" in
    "0 2147483647:" | "1 0:granted") ;;
    *) fail "configured with ping_group_range $range, CAP_NET_RAW is $([ -e "$dropin" ] || echo not) granted" ;;
  esac
done

step "the unit's command line as vantorel"
# The README's step for the web server's user, then options on loopback only.
in_tree usermod -aG vantorel-dump www-data
echo 'VANTOREL_OPTS="--whois-host 127.0.0.1 --whois-port 9"' >"$work/etc/default/vantorel-lite"
dump_gid=$(in_tree getent group vantorel-dump | cut -d: -f3)
# A pid namespace too: whatever a failed run leaves behind ends with it.
unshare --net --pid --fork --kill-child bash -c '
    ip link set lo up
    echo "$1 $1" >/proc/sys/net/ipv4/ping_group_range
    chroot "$2" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin bash /tmp/visit-by-hand.sh "" /var/lib/vantorel-lite \
      "--reuid=vantorel --regid=vantorel --init-groups" "--reuid=www-data --regid=www-data --init-groups"' \
  _ "$dump_gid" "$work" || fail "the unit's command line"

# The web server's user shares the dump folder, not the visits.
in_tree setpriv --reuid=www-data --regid=www-data --init-groups cat /var/lib/vantorel-lite/Data/info.xml \
  >/dev/null 2>&1 && fail "the web server's user reads the stores"

step "apt-get purge"
in_tree apt-get purge -y -qq vantorel-lite >>"$cache/install.log" 2>&1 || fail "purge, see $cache/install.log"
[ ! -e "$work/etc/systemd/system/vantorel-lite.service.d" ] || fail "the drop-in outlived the purge"
[ -f "$work/var/lib/vantorel-lite/Data/info.xml" ] || fail "the purge took the stores"
[ ! -e "$work/usr/bin/Vantorel_lite" ] || fail "the program outlived the purge"
step "done"
echo "1 passed, 0 failed"
