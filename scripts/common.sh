# Shared by scripts/run, scripts/test, scripts/demo, scripts/package and
# scripts/fuzz: installs missing Debian packages (as root, through apt-get) and
# configures and builds into build/ (and the sanitizer build into build-asan/).

set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
ASAN_BUILD_DIR="${ASAN_BUILD_DIR:-$ROOT/build-asan}"

# Installs the named Debian packages that are not installed yet: as root
# directly, otherwise through sudo where this user may use it.  Where neither
# works, names the missing packages and how to install them as root, and stops.
ensure_packages() {
  local missing=()
  for pkg in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$pkg")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -eq 0 ]; then
    echo "Installing: ${missing[*]}"
    apt-get update -q
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
    return
  fi
  if command -v sudo >/dev/null 2>&1; then
    echo "Installing with sudo: ${missing[*]}"
    if sudo apt-get update -q && sudo DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"; then
      return
    fi
  fi
  local script="scripts/$(basename "$0")"
  {
    echo
    echo "$script needs these Debian packages, which are not installed:"
    echo "    ${missing[*]}"
    if command -v sudo >/dev/null 2>&1; then
      echo "They could not be installed with sudo. Install them as root:"
    else
      echo "This system has no sudo. Install them as root:"
    fi
    echo "    su -c 'apt-get update && apt-get install ${missing[*]}'"
    echo "then run $script again."
  } >&2
  exit 1
}

BUILD_PACKAGES=(cmake ninja-build g++ pkg-config qt6-base-dev libgl-dev libjpeg-dev libxcb-xkb-dev fonts-liberation)

# The lamp link's model-based test (tests/tst_lamplinkmodel.cpp, RapidCheck);
# scripts/test installs it, the program and the package build do without.
MODEL_TEST_PACKAGES=(librapidcheck-dev)

# What makes the guide's web page from its Markdown, in every build of all
# targets (scripts/run builds the program alone and does without).
GUIDE_PACKAGES=(python3 python3-markdown-it)

# The checks of the install tree, the udev rule and the Debian package
# (scripts/test); scripts/package installs the package's build dependencies
# from debian/control.
PACKAGE_CHECK_PACKAGES=(dpkg-dev "${GUIDE_PACKAGES[@]}" desktop-file-utils appstream man-db groff-base lintian)

# The window's test through AT-SPI (tests/accessibility): the accessibility
# bus, its Python bindings and a private D-Bus session bus.
ACCESSIBILITY_TEST_PACKAGES=(at-spi2-core python3-pyatspi dbus-daemon)

# The Debian release this machine runs, by its code name (bookworm, trixie).
host_release() { (. /etc/os-release && echo "${VERSION_CODENAME:-unknown}"); }

# The release of scripts/test-usb's QEMU guest, whatever the host runs: its
# kernel, its root and the package installed there.
USB_GUEST_RELEASE=bookworm

# The program's .deb among the files a .changes file lists (not its debug
# symbols), by its full path.
program_package_of() {
  local changes="$1"
  echo "$(dirname "$changes")/$(sed -n 's/^ [0-9a-f]\{64\} [0-9]* \(quorvel_[^ ]*\.deb\)$/\1/p' "$changes")"
}

# Configures build/ once and builds the named targets (everything without any).
configure_and_build() {
  if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
    cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
  fi
  local targets=()
  for target in "$@"; do targets+=(--target "$target"); done
  cmake --build "$BUILD_DIR" -j "$(nproc)" "${targets[@]}"
}

# The sanitizer build: the release's default clang with its runtime libraries
# (AddressSanitizer, UndefinedBehaviorSanitizer, libFuzzer).
SANITIZER_PACKAGES=(clang libclang-rt-dev)

# Configures build-asan/ once (clang, every sanitizer, the fuzz targets) and
# builds everything in it.
configure_and_build_sanitized() {
  if [ ! -f "$ASAN_BUILD_DIR/CMakeCache.txt" ]; then
    CC=clang CXX=clang++ cmake -S "$ROOT" -B "$ASAN_BUILD_DIR" -G Ninja \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_SANITIZE=ON
  fi
  cmake --build "$ASAN_BUILD_DIR" -j "$(nproc)"
}

# Makes every sanitizer report end the program with a failure.  Leaks inside a
# few system libraries are suppressed (tests/sanitizers/lsan.supp says which
# and why); nothing of the program's own is.
export_sanitizer_options() {
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:halt_on_error=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1"
  export LSAN_OPTIONS="suppressions=$ROOT/tests/sanitizers/lsan.supp:print_suppressions=0"
  export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
}

# Copies the project's files as they are in the working tree to a folder:
# those git tracks and new ones it does not ignore, or, outside a git
# checkout, every file but the build folders.
copy_source() {
  local target="$1"
  mkdir -p "$target"
  (
    cd "$ROOT"
    if [ "$(git rev-parse --show-toplevel 2>/dev/null)" = "$ROOT" ]; then
      git ls-files -z --cached --others --exclude-standard |
        while IFS= read -r -d '' path; do [ -e "$path" ] && printf '%s\0' "$path"; done
    else
      find . -path './build*' -prune -o -name __pycache__ -prune -o -name .git -prune -o \
        ! -type d -printf '%P\0'
    fi | tar --null -T - -cf -
  ) | tar -xf - -C "$target"
}

# A self-signed code-signing certificate for tests and trial releases: the
# certificate $1 and its key $2 (RSA 3072, without a password), named $3 and
# valid for $4 days.  Windows trusts no such signature.
make_code_signing_certificate() {
  openssl req -x509 -newkey rsa:3072 -nodes -days "$4" -subj "/CN=$3" \
    -addext "basicConstraints=critical,CA:FALSE" -addext "keyUsage=critical,digitalSignature" \
    -addext "extendedKeyUsage=codeSigning" -keyout "$2" -out "$1" 2>/dev/null
}
