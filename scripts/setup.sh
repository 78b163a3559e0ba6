#!/usr/bin/env bash
# Installs the Debian packages that building and testing need. A machine that
# already has them all does no network work at all.
set -euo pipefail

packages=(
  build-essential
  cmake
  g++
  libgtest-dev
  libgmock-dev
  googletest
  libbenchmark-dev
  nlohmann-json3-dev
  sigrok-cli
  g++-powerpc-linux-gnu
  qemu-user
  valgrind
  time
  openocd
  clang
  libclang-rt-14-dev
  git
  groff-base
  man-db
  dpkg-dev
  file
)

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
