# Shared by scripts/run and scripts/test: installs the Debian packages the
# project needs when they are missing, and configures and builds a folder.

TOP=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

BUILD_PACKAGES=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-translations-l10n libgl-dev libcanberra-dev sound-theme-freedesktop fonts-liberation2 fonts-urw-base35
  libgtest-dev libgmock-dev libbenchmark-dev
  libsigrok-dev
  libmosquitto-dev libssl-dev
  libsystemd-dev
)
TEST_PACKAGES=(
  xvfb xauth xdotool x11-utils x11-xserver-utils imagemagick xclip wl-clipboard locales
  openbox weston qt6-wayland xwayland
  qemu-system-x86 cpio
  gdb
  desktop-file-utils appstream dpkg-dev lintian
  mosquitto mosquitto-clients python3-paho-mqtt openssl
  python3 python3-pandas
  systemd
  clang-14 libfuzzer-14-dev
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

# The languages the tests run the program in: the users' own comma locales
# and two with a point.
TEST_LOCALES=(pt_BR.UTF-8 de_DE.UTF-8 fr_FR.UTF-8 en_US.UTF-8)

# ensure_locales NAME...: generates those of the locales (e.g. pt_BR.UTF-8)
# that this system does not have yet; quick when they are all there.
ensure_locales() {
  local have missing=() l
  have=$(locale -a 2>/dev/null | tr '[:upper:]' '[:lower:]')
  for l in "$@"; do
    grep -qx "$(echo "$l" | tr '[:upper:]' '[:lower:]' | sed 's/utf-8$/utf8/')" <<<"$have" || missing+=("$l")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Generating locales: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  # Enabled in locale.gen, so that the locales package keeps them when it
  # regenerates its locales on an upgrade.
  for l in "${missing[@]}"; do
    if grep -q "^# *${l} UTF-8\$" /etc/locale.gen; then
      "${sudo[@]}" sed -i "s/^# *\(${l} UTF-8\)\$/\1/" /etc/locale.gen
    elif ! grep -q "^${l} UTF-8\$" /etc/locale.gen; then
      echo "${l} UTF-8" | "${sudo[@]}" tee -a /etc/locale.gen >/dev/null
    fi
  done
  "${sudo[@]}" locale-gen --keep-existing
}

# build_tree DIR [CMAKE ARGS...]: configures (once) and builds DIR.
build_tree() {
  local dir=$1
  shift
  cmake -S "$TOP" -B "$dir" -G Ninja "$@"
  cmake --build "$dir"
}
