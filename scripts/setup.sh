#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs the Debian packages of one set: "build" (the programs) or "test" (the
# default: everything the test pipeline needs). A machine that already has them all
# does no network work at all.
set -euo pipefail

# Two sets, by name: "build" is what building the programs and playing a file need;
# "test" adds what the whole test pipeline uses (and includes "build").
build_packages=(
  build-essential
  cmake
  g++
  nlohmann-json3-dev
  libftdi1-dev
  pkg-config
)
test_packages=(
  libgtest-dev
  libgmock-dev
  googletest
  libbenchmark-dev
  sigrok-cli
  g++-powerpc-linux-gnu
  qemu-user
  valgrind
  time
  strace
  openocd
  clang
  libclang-rt-14-dev
  git
  groff-base
  man-db
  dpkg-dev
  file
  chromium
  chromium-driver
  python3-selenium
  python3-junitparser
  libxml2-utils
  python3
  jq
  lintian
)

set_name=${1:-test}
case $set_name in
  build) packages=("${build_packages[@]}") ;;
  test) packages=("${build_packages[@]}" "${test_packages[@]}") ;;
  *)
    echo "Usage: bash scripts/setup.sh [build|test]" >&2
    exit 2
    ;;
esac
echo "setup: the \"$set_name\" set (${#packages[@]} packages)"

missing_packages() {
  local p status
  for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
    [[ $status == installed ]] || echo "$p"
  done
}

mapfile -t missing < <(missing_packages)
if ((${#missing[@]} == 0)); then
  echo "setup: all ${#packages[@]} packages already installed"
  exit 0
fi
echo "setup: installing ${missing[*]}"

if [[ $(id -u) -eq 0 ]]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  echo "setup: not root and no sudo; install as root: ${missing[*]}" >&2
  exit 1
fi

# env(1) so the variable survives sudo's environment reset.
apt=("${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -q -y
     -o DPkg::Lock::Timeout=600
     -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold)
"${apt[@]}" update
# No recommends: qemu-user would pull in binfmt registration, and the cross
# tests are meant to call qemu-ppc explicitly.
"${apt[@]}" install --no-install-recommends "${missing[@]}"

mapfile -t still_missing < <(missing_packages)
if ((${#still_missing[@]} != 0)); then
  echo "setup: still missing after install: ${still_missing[*]}" >&2
  exit 1
fi
echo "setup: done"
