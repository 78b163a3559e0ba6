# SPDX-License-Identifier: Apache-2.0
# Sourced by the benchmark scripts: which build they measure, built where it lacks a program.

# The build type a build folder is configured with, or nothing.
cache_type() { sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$1/CMakeCache.txt" 2>/dev/null || true; }

# bench_build ROOT [DIR] -- PROGRAM...: sets `build` to DIR where it is given, else to
# build/ where that is configured as Release (the README's first command makes it), else
# to build-release/; then configures it (as Release where it has no type yet, with the
# benchmarks) and builds the programs (paths in the build folder) that it does not hold.
bench_build() {
  local root=$1
  shift
  build=
  if [[ $1 != -- ]]; then
    build=$1
    shift
  fi
  shift
  if [[ -z $build ]]; then
    if [[ $(cache_type "$root/build") == Release ]]; then build=$root/build; else build=$root/build-release; fi
  fi
  mkdir -p "$build"
  build=$(cd "$build" && pwd)
  local program missing=()
  for program in "$@"; do
    [[ -x $build/$program ]] || missing+=("${program##*/}")
  done
  ((${#missing[@]} == 0)) && return 0
  local cache=()
  [[ -n $(cache_type "$build") ]] || cache=(-DCMAKE_BUILD_TYPE=Release)
  cmake -S "$root" -B "$build" "${cache[@]}" -DQXB_BENCHMARKS=ON >/dev/null
  cmake --build "$build" -j "$(nproc)" --target "${missing[@]}" >/dev/null
}
