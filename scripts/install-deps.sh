#!/usr/bin/env bash
# Installs the Debian packages the builds need, only those missing.
set -euo pipefail

packages=(
  cmake make ninja-build clang lld llvm libclang-rt-14-dev g++-multilib googletest
  libtomlplusplus-dev nlohmann-json3-dev libcli11-dev libunicorn-dev python3 python3-jsonschema
  uefitool-cli
  # Seed archives of the cluster fuzzing build and its test.
  zip unzip
  # The emulated boot's remote-debugging test drives Debian's debugger.
  gdb
  # The emulation runner is 32-bit like the simulator: i386 builds from multiarch.
  libunicorn-dev:i386 libcapstone-dev:i386 libbenchmark-dev:i386
)

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
# A newly added architecture leaves its packages missing, so the index is refreshed below.
dpkg --print-foreign-architectures | grep -qx i386 || $sudo dpkg --add-architecture i386

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
# On a terminal the package manager shows its progress; in a log it stays quiet.
if [ -t 1 ]; then
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "${missing[@]}"
else
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi
