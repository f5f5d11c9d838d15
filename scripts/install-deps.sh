#!/usr/bin/env bash
# Puts every Debian package the project builds and tests with on this machine.
# Quick and silent when everything is already there.
set -euo pipefail

packages=(
  build-essential cmake binutils pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libopencv-dev libopencv-contrib-dev libjpeg-dev
  pocl-opencl-icd ocl-icd-opencl-dev opencl-c-headers opencl-clhpp-headers
  libsimde-dev locales
  android-liblog-dev android-libutils-dev android-libcutils-dev android-libbase-dev
  clang libclang-rt-14-dev
  linux-headers-amd64 qemu-system-x86 busybox-static cpio kmod
  protobuf-compiler libprotobuf-dev
  dosfstools fusefat
  libhalide14-0-dev
)

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi

# Packages can be left unpacked but unconfigured; finish that first so that
# both the check below and apt see a consistent dpkg database.
if dpkg --audit 2>/dev/null | grep -q .; then
  $sudo dpkg --configure -a
fi

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  [ "$status" = "installed" ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
$sudo dpkg --configure -a
