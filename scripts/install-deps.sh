#!/usr/bin/env bash
# Installs the Debian packages the build, the program and the tests need.
# Checks first and installs only what is missing; safe to run again.
set -euo pipefail

packages=(
  # tool chain
  build-essential cmake ninja-build pkg-config git
  # libraries
  libssl-dev libfmt-dev libglfw3-dev libgl-dev libvulkan-dev glslang-tools libimgui-dev libstb-dev
  nlohmann-json3-dev libicu-dev libbz2-dev libcurl4-openssl-dev
  libopenh264-dev libyuv-dev libfontconfig-dev
  libx11-dev libxext-dev libxfixes-dev libxrandr-dev libxtst-dev libxdamage-dev libxi-dev
  libpulse-dev libgtk-3-dev
  libva-dev libavcodec-dev libavutil-dev libdrm-dev libx11-xcb-dev libxcb-dri3-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # run-time helpers for tests and screenshots
  xvfb xdotool imagemagick x11-xserver-utils x11-utils xauth iproute2 util-linux
  # a window manager, for a second start that brings the running window forward
  openbox
  pulseaudio bzip2 python3 libopenh264-7 ffmpeg
  # the locales' sources, from which the tests compile a Turkish locale
  locales
  # Vulkan on the processor (lavapipe), for the Vulkan renderer's tests
  mesa-vulkan-drivers
  # fonts standing in for the Windows ones
  fonts-dejavu-core fonts-noto-core fonts-symbola
  # fuzzing (AFL++ on our GCC build)
  afl++
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "Kuruluyor: ${missing[*]}"
if [[ $(id -u) -eq 0 ]]; then
  sudo=()
else
  sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
