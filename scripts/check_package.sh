#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The install and the Debian package of a native build, as a user meets them:
#
#   bash scripts/check_package.sh BUILD_DIR
#
# installs into a scratch prefix, builds the .deb with CPack, unpacks it into a scratch
# root with dpkg -x, runs every program's --version from there, renders every manual
# page with man -l (warnings are faults), checks that the package depends on exactly
# the packages of the shared libraries its programs link, and has Debian's checker,
# lintian, find no error and no warning in it.
set -euo pipefail

build=$(cd "$1" && pwd)
programs=(qxb svf2qxb qxbasm qxbdis qxbsim)
pages=(man1/qxb.1.gz man1/svf2qxb.1.gz man1/qxbasm.1.gz man1/qxbdis.1.gz man1/qxbsim.1.gz man5/qxb-chain.5.gz
       man5/qxb-scan-log.5.gz)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
scratch=$(mktemp -d "${TMPDIR:-/tmp}/qxb-package.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

fail() {
  echo "check_package: $*" >&2
  exit 1
}

# PREFIX: the programs answer --version, every page renders without a warning, and the
# completion script gives each program its function.
check_tree() {
  local prefix=$1 p page out
  [[ $("$prefix/bin/qxb" --version) == "qxb $version (QXB12 for AmigaOS 1.0 (24.03.2012))" ]] ||
    fail "$prefix/bin/qxb --version: $("$prefix/bin/qxb" --version)"
  for p in "${programs[@]:1}"; do
    out=$("$prefix/bin/$p" --version)
    [[ $out == "$p $version" ]] || fail "$prefix/bin/$p --version: $out"
    bash --norc -c "source '$prefix/share/bash-completion/completions/$p' && complete -p $p" >/dev/null ||
      fail "no completion for $p in $prefix"
  done
  for page in "${pages[@]}"; do
    [[ -f $prefix/share/man/$page ]] || fail "no page $prefix/share/man/$page"
    out=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$prefix/share/man/$page" 2>&1 >/dev/null)
    [[ -z $out ]] || fail "man -l $page: $out"
    [[ -n $(MANWIDTH=80 man -l "$prefix/share/man/$page" 2>/dev/null) ]] || fail "man -l $page: nothing"
  done
  [[ -f $prefix/share/doc/qxb/copyright ]] || fail "no $prefix/share/doc/qxb/copyright"
  # The newest entry of the changelog is this version.
  out=$(gzip -dc "$prefix/share/doc/qxb/changelog.gz" | head -1)
  [[ $out == "qxb ($version) "* ]] || fail "changelog.gz: the newest entry is not $version: $out"
}

echo "check_package: cmake --install $build --prefix $scratch/prefix"
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
check_tree "$scratch/prefix"

echo "check_package: cpack -G DEB in $build"
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls -t "$build"/qxb_*.deb | head -1)
dpkg-deb --info "$deb" | sed -n 's/^ \(Package\|Version\|Depends\):/  \1:/p'
dpkg -x "$deb" "$scratch/root"
check_tree "$scratch/root/usr"

# The packages of the libraries the programs link themselves (their NEEDED entries, as
# dpkg-shlibdeps reads them), where the dynamic loader finds them; what those libraries
# link in turn is their own packages' dependency.
linked=$(for p in "${programs[@]}"; do
  needed=$(readelf -d "$scratch/root/usr/bin/$p" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  ldd "$scratch/root/usr/bin/$p" | awk -v needed="$needed" '
    BEGIN { n = split(needed, names, "\n"); for (i = 1; i <= n; i++) want[names[i]] = 1 }
    /=> \// && ($1 in want) { print $3 }'
done | sort -u |
  while read -r lib; do dpkg -S "$lib" 2>/dev/null || dpkg -S "$(readlink -f "$lib")"; done | sed 's/:.*//' | sort -u)
depends=$(dpkg-deb --field "$deb" Depends | tr ',' '\n' | sed 's/^ *//; s/[ (].*//' | sort -u)
[[ $linked == "$depends" ]] || fail "Depends ($(echo $depends)) is not what the programs link ($(echo $linked))"
echo "check_package: $(basename "$deb"): programs, pages and completion work from the package; Depends: $(echo $depends)"

# Errors and warnings fail; a warning kept goes in kept_warnings, with its reason in
# docs/developing.md. Information tags are shown, not judged.
kept_warnings=()
suppress=()
((${#kept_warnings[@]} == 0)) || suppress=(--suppress-tags "$(IFS=,; echo "${kept_warnings[*]}")")
echo "check_package: lintian $(basename "$deb")"
status=0
report=$(lintian --fail-on error,warning --display-info "${suppress[@]}" "$deb" 2>&1) || status=$?
grep -v '^running with root privileges' <<<"$report" || true
((status == 0)) || fail "lintian finds errors or warnings in $deb (status $status)"
echo "check_package: lintian: no error, no warning"
