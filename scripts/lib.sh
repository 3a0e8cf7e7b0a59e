# Shared by scripts/run and scripts/test: installs the Debian packages the
# project needs when they are missing, and configures and builds a folder.

TOP=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

BUILD_PACKAGES=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev libgl-dev libcanberra-dev sound-theme-freedesktop fonts-liberation2
  libgtest-dev libgmock-dev libbenchmark-dev
)
TEST_PACKAGES=(
  xvfb xauth xdotool x11-utils imagemagick
  qemu-system-x86 cpio
  desktop-file-utils appstream dpkg-dev lintian
)

# install_missing PKG...: apt-get installs those packages that are not installed.
install_missing() {
  local missing=()
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# build_tree DIR [CMAKE ARGS...]: configures (once) and builds DIR.
build_tree() {
  local dir=$1
  shift
  cmake -S "$TOP" -B "$dir" -G Ninja "$@"
  cmake --build "$dir"
}
