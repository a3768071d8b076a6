# Sourced by the tests that install the package in a fresh Debian 12 tree
# (test_package_install.sh, test_service_boot.sh), which define step and
# fail. The tree lives in memory: writing it there and dropping it whole
# takes seconds where the disk takes minutes. Its base and the downloaded
# packages are kept under the cache folder for the next run.

# debian_tree CACHE NAME [PACKAGES]: a fresh tree at $work with /proc and the
# package cache mounted and the host's DNS, its base made by debootstrap
# (with the comma-separated PACKAGES) where none is kept yet.
debian_tree() {
  cache=$1
  base=$cache/base
  work=$cache/work
  archives=$cache/archives
  mkdir -p "$archives/partial"
  trap unmount_tree EXIT
  unmount_tree
  mkdir -p "$work"
  mount -t tmpfs -o size=2g,mode=755 "$2" "$work"
  if [ -e "$base/.complete" ]; then
    step "a fresh tree from the base"
    cp -a "$base/." "$work/"
  else
    step "making the Debian 12 base"
    debootstrap --variant=minbase ${3:+--include=$3} --cache-dir="$archives" bookworm "$work" \
      >"$cache/debootstrap.log" 2>&1 || fail "debootstrap, see $cache/debootstrap.log"
    rm -rf "$base"
    mkdir -p "$base"
    cp -a "$work/." "$base/"
    touch "$base/.complete"
  fi
  mount -t proc proc "$work/proc"
  mount --bind "$archives" "$work/var/cache/apt/archives"
  cp /etc/resolv.conf "$work/etc/resolv.conf"
  # A throwaway tree: dpkg need not sync every file it unpacks.
  echo 'force-unsafe-io' >"$work/etc/dpkg/dpkg.cfg.d/unsafe-io"
}

unmount_tree() {
  umount "$work/var/cache/apt/archives" 2>/dev/null || true
  umount "$work/proc" 2>/dev/null || true
  umount "$work" 2>/dev/null || true
}

in_tree() { chroot "$work" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive "$@"; }

# install_in_tree DEB: the package file installed in the tree by apt-get.
install_in_tree() {
  step "apt-get install ./$(basename "$1")"
  cp "$1" "$work/tmp/"
  in_tree apt-get update -qq
  in_tree sh -c "cd /tmp && apt-get install -y -qq ./$(basename "$1")" >"$cache/install.log" 2>&1 ||
    fail "apt-get install, see $cache/install.log"
}
