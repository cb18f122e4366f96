# Shared by scripts/run, scripts/test and scripts/bench: installs what is missing and builds.
set -euo pipefail

VELLICOR_TOP=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
VELLICOR_PACKAGES=(cmake ninja-build g++ pkg-config libgtest-dev libxxhash-dev qt6-base-dev libgl-dev
                   qt6-translations-l10n
                   fonts-dejavu-core python3 clang-format git
                   libfuse3-dev fuse3)
VELLICOR_PACKAGES+=(libcli11-dev nlohmann-json3-dev)
VELLICOR_PACKAGES+=(btrfs-progs xfsprogs python3-fusepy) # the hand-over tests: real file systems
VELLICOR_PACKAGES+=(strace e2fsprogs dosfstools ntfs-3g) # power-cut calls; chattr; no-modes disks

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
