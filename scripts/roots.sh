# Clean Debian roots, made by debootstrap from Debian's mirror, in which the
# scripts build, install and test Quorvel as on a fresh machine of a given
# release.  Sourced after common.sh by scripts/package, scripts/check-package
# and scripts/test-release.
#
# The base system of each release is kept in build-roots/<release>/base and
# reused; every use works in a copy of it (build-roots/<release>/<name>), so
# the base stays clean.  Needs root (debootstrap, chroot, mount).

ROOTS_DIR="${QUORVEL_ROOTS_DIR:-$ROOT/build-roots}"
DEBIAN_MIRROR="${DEBIAN_MIRROR:-http://deb.debian.org/debian}"
# The releases the project is built and tried on, oldest first.
RELEASES=(bookworm trixie)

_mounted_roots=()
trap unmount_roots EXIT

require_root() {
  if [ "$(id -u)" -ne 0 ]; then
    echo "$(basename "$0"): needs root (debootstrap, chroot, mount)" >&2
    exit 1
  fi
}

check_release() {
  local release
  for release in "${RELEASES[@]}"; do [ "$1" = "$release" ] && return 0; done
  echo "$(basename "$0"): unknown release '$1' (one of: ${RELEASES[*]})" >&2
  exit 2
}

# The base root of a release, made first if it is not there yet.
base_root_of() { echo "$ROOTS_DIR/$1/base"; }
make_base_root() {
  local release="$1" base
  base="$(base_root_of "$release")"
  [ -x "$base/usr/bin/apt-get" ] && return 0
  ensure_packages debootstrap
  echo "== debootstrap: a clean Debian $release root in ${base#"$ROOT"/}"
  rm -rf "$base.new"
  mkdir -p "$ROOTS_DIR/$release"
  if ! debootstrap --variant=minbase "$release" "$base.new" "$DEBIAN_MIRROR" \
       >"$ROOTS_DIR/$release/debootstrap.log" 2>&1; then
    tail -n 20 "$ROOTS_DIR/$release/debootstrap.log" >&2
    return 1
  fi
  cat > "$base.new/etc/apt/sources.list" <<EOF
deb $DEBIAN_MIRROR $release main
deb $DEBIAN_MIRROR $release-updates main
deb ${DEBIAN_MIRROR%/debian}/debian-security $release-security main
EOF
  mv "$base.new" "$base"
}

# Mounts what programs in a root expect: /proc, a pseudo-terminal instance of
# its own and /dev/shm.  The host's /dev is not shared.
mount_root() {
  local root="$1"
  _mounted_roots+=("$root")
  mount -t proc proc "$root/proc"
  mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts "$root/dev/pts"
  rm -f "$root/dev/ptmx"
  ln -s pts/ptmx "$root/dev/ptmx"
  mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
  cp /etc/resolv.conf "$root/etc/resolv.conf"
}

# Unmounts everything mounted inside a root, deepest first.
unmount_root() {
  local root point
  root="$(realpath "$1")"
  { grep -o " $root/[^ ]*" /proc/mounts || true; } | sort -r | while read -r point; do
    umount "$point" 2>/dev/null || umount -l "$point"
  done
}

unmount_roots() {
  local root
  for root in "${_mounted_roots[@]}"; do
    [ -d "$root" ] && unmount_root "$root"
  done
  _mounted_roots=()
}

# Removes a root folder, refusing while anything is mounted inside it.
remove_root() {
  local root="$1"
  [ -e "$root" ] || return 0
  if grep -q " $(realpath "$root")/" /proc/mounts; then
    echo "$(basename "$0"): $root still has file systems mounted; not removing it" >&2
    return 1
  fi
  rm -rf "$root"
}

# Makes build-roots/<release>/<name> a fresh copy of the release's base root,
# mounted and with current package lists; its path is left in FRESH_ROOT.
fresh_root() {
  local release="$1" name="$2"
  make_base_root "$release"
  FRESH_ROOT="$ROOTS_DIR/$release/$name"
  if [ -d "$FRESH_ROOT" ]; then unmount_root "$FRESH_ROOT"; fi
  remove_root "$FRESH_ROOT"
  cp -a "$(base_root_of "$release")" "$FRESH_ROOT"
  mount_root "$FRESH_ROOT"
  in_root "$FRESH_ROOT" apt-get update -q >/dev/null
}

# Runs a command in a root as root, with a plain environment.
in_root() {
  local root="$1"; shift
  chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"
}
