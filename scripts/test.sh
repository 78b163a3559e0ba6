#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The whole pipeline: packages, then native, sanitizer and big-endian PowerPC
# (under qemu-ppc) builds, each followed by its tests. Stops at the first
# failing stage.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

jobs=$(nproc)
build_type=${QXB_BUILD_TYPE:-RelWithDebInfo}
# Default per-test limit for tests that set no TIMEOUT of their own, so a hung
# test cannot eat the whole CI budget.
test_timeout=${QXB_TEST_TIMEOUT:-900}
# Length of the fuzz stage's campaign on the player, and on each parser.
fuzz_seconds=${QXB_FUZZ_SECONDS:-75}
parser_fuzz_seconds=${QXB_PARSER_FUZZ_SECONDS:-40}

stage_names=()
stage_secs=()
current=""
current_start=0

summary() {
  local rc=$?
  if [[ -n $current ]]; then
    stage_names+=("$current (FAILED)")
    stage_secs+=($((SECONDS - current_start)))
  fi
  echo
  echo "==== stage timings (wall seconds) ===="
  local i
  for i in "${!stage_names[@]}"; do
    printf '  %-28s %6ss\n' "${stage_names[$i]}" "${stage_secs[$i]}"
  done
  printf '  %-28s %6ss\n' total "$SECONDS"
  exit "$rc"
}
trap summary EXIT

begin() {
  current=$1
  current_start=$SECONDS
  echo
  echo "=================================================================="
  echo "==== $1: $2"
  echo "=================================================================="
}

end() {
  stage_names+=("$current")
  stage_secs+=($((SECONDS - current_start)))
  current=""
}

# configure DIR [cmake args...]; then build and test DIR [ctest args...]
configure() {
  local dir=$1
  shift
  cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE="$build_type" "$@"
}

build_and_test() {
  local dir=$1
  shift
  cmake --build "$dir" -j "$jobs"
  # --no-tests=error: a stage that finds no tests is a failure, not a pass.
  (cd "$dir" && ctest --output-on-failure --no-tests=error -j "$jobs" \
     --timeout "$test_timeout" "$@")
}

begin setup "Debian packages (scripts/setup.sh)"
bash "$root/scripts/setup.sh" test
end

begin readme "the README's first command, in a fresh clone"
# Exactly the command the README gives a new user (its build type and flags), read from
# the README itself so that the two cannot drift apart, run on a clean clone of HEAD.
readme_command=$(awk '/^## Two commands/ { found = 1 } found && /^    [^ ]/ { sub(/^    /, ""); print; exit }' \
  "$root/README.md")
if [[ $readme_command != "bash scripts/setup.sh build &&"* ]]; then
  echo "test.sh: no set-up command under '## Two commands' in README.md" >&2
  exit 1
fi
clone=$(mktemp -d "${TMPDIR:-/tmp}/qxb-readme.XXXXXX")
git clone --quiet --no-hardlinks "$root" "$clone/qxb"
echo "+ $readme_command"
(cd "$clone/qxb" && bash -euo pipefail -c "$readme_command")
rm -rf "$clone"
end

# CI's own build folders: the user's build/ is left as it is.
begin native "build-ci/ ($build_type, with benchmarks), ctest"
# Benchmarks are only compiled here, so they keep building with the code.
configure build-ci -DQXB_BENCHMARKS=ON
build_and_test build-ci
end

begin package "cmake --install and the .deb of build-ci/, unpacked and run"
bash "$root/scripts/check_package.sh" build-ci
end

begin sanitize "build-ci-asan/ (-DQXB_SANITIZE=ON), ctest"
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
configure build-ci-asan -DQXB_SANITIZE=ON
build_and_test build-ci-asan
end

begin fuzz "build-ci-fuzz/ (clang++ libFuzzer, ASan+UBSan), ${fuzz_seconds} s on the player, ${parser_fuzz_seconds} s on each parser"
# The player on one file per input, seeded from the examples and the kept corpus; then each
# parser's target, seeded from its corpus and the project's own files of its kind. A fault
# leaves its input in build-ci-fuzz/findings/; it belongs in tests/fuzz/findings/ (or the
# target's findings/), which ctest replays in every build.
cmake -S "$root" -B build-ci-fuzz -DCMAKE_BUILD_TYPE="$build_type" -DCMAKE_CXX_COMPILER=clang++ \
  -DQXB_FUZZ=ON -DQXB_SANITIZE=ON -DBUILD_TESTING=OFF
# The whole build, not only the fuzz target: with the tests off every program still builds.
cmake --build build-ci-fuzz -j "$jobs"
fuzz_work=$(mktemp -d "${TMPDIR:-/tmp}/qxb-fuzz-corpus.XXXXXX")
cp "$root"/examples/*.qxb "$fuzz_work/"
mkdir -p build-ci-fuzz/findings
build-ci-fuzz/qxb_fuzz_player -max_total_time="$fuzz_seconds" -timeout=10 -max_len=4096 \
  -dict="$root/tests/fuzz/qxb.dict" -artifact_prefix=build-ci-fuzz/findings/ -print_final_stats=1 \
  "$fuzz_work" "$root/tests/fuzz/corpus" "$root/tests/fuzz/findings"
rm -rf "$fuzz_work"
for target in svf text chain rbb adapter; do
  fuzz_work=$(mktemp -d "${TMPDIR:-/tmp}/qxb-fuzz-$target.XXXXXX")
  case $target in
    svf) cp "$root"/tests/svf/differential/*.svf "$root"/tests/qxbsim/fixtures/*.svf "$fuzz_work/" ;;
    text) cp "$root"/examples/*.qxbs "$root"/tests/tools/fixtures/*.qxbs "$fuzz_work/" ;;
    chain) cp "$root"/examples/*.json "$root"/tests/svf/chains/*.json "$fuzz_work/" ;;
  esac
  kept=("$root/tests/fuzz/$target/corpus")
  if [[ -d $root/tests/fuzz/$target/findings ]]; then
    kept+=("$root/tests/fuzz/$target/findings")
  fi
  echo "+ qxb_fuzz_$target, ${parser_fuzz_seconds} s"
  "build-ci-fuzz/qxb_fuzz_$target" -max_total_time="$parser_fuzz_seconds" -timeout=10 -max_len=4096 \
    -dict="$root/tests/fuzz/$target/$target.dict" -artifact_prefix="build-ci-fuzz/findings/$target-" \
    -print_final_stats=1 "$fuzz_work" "${kept[@]}"
  rm -rf "$fuzz_work"
done
end

begin powerpc "build-ci-ppc/ (powerpc-linux-gnu, qemu-ppc -cpu 460exb), ctest -LE host-only"
configure build-ci-ppc -DCMAKE_TOOLCHAIN_FILE="$root/cmake/powerpc-linux-gnu.cmake"
build_and_test build-ci-ppc -LE host-only
end

echo
echo "all stages passed"
