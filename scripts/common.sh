# Shared by the scripts here: installs what is missing and builds.
set -euo pipefail

VELLICOR_TOP=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# What the two programs need to build and run: scripts/run installs these alone.
VELLICOR_BUILD_PACKAGES=(cmake ninja-build g++ pkg-config libxxhash-dev qt6-base-dev libgl-dev
                         qt6-translations-l10n fonts-dejavu-core libcli11-dev nlohmann-json3-dev libacl1-dev)
# Everything scripts/test installs: the above, then what only the tests need, a line a purpose.
VELLICOR_PACKAGES=("${VELLICOR_BUILD_PACKAGES[@]}")
VELLICOR_PACKAGES+=(libgtest-dev python3 clang-format clang-tidy git)
VELLICOR_PACKAGES+=(libfuse3-dev fuse3)
VELLICOR_PACKAGES+=(btrfs-progs xfsprogs python3-fusepy) # the hand-over tests: real file systems
VELLICOR_PACKAGES+=(strace e2fsprogs dosfstools ntfs-3g) # power-cut calls; chattr; no-modes disks
VELLICOR_PACKAGES+=(acl exfat-fuse exfatprogs) # a plan's ACL; a disk that keeps no modes
VELLICOR_PACKAGES+=(xxhash) # xxh128sum, which a plan's digest must equal
VELLICOR_PACKAGES+=(help2man dpkg-dev lintian appstream bash-completion) # man pages, package

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Installs every Debian package named that is not installed yet.
install_packages() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# build DIR [cmake options...]: configures (once) and builds into DIR below the project.
build() {
  local dir=$VELLICOR_TOP/$1
  shift
  cmake -S "$VELLICOR_TOP" -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir"
}

# configure_release DIR: the release build of the two programs, without debug information,
# tests or benchmarks, installed below /usr/local unless told otherwise.
configure_release() {
  cmake -S "$VELLICOR_TOP" -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    -DVELLICOR_BUILD_BENCH=OFF >/dev/null
}
