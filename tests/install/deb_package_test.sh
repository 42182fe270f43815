#!/usr/bin/env bash
# Builds the Debian package with cpack into a temporary folder, checks its
# name, control fields, dependencies and file list with dpkg-deb, unpacks it
# with dpkg-deb -x and runs the unpacked program.
# Usage: deb_package_test.sh BUILD_DIR BUILT_BINARY
set -uo pipefail
source "$(dirname "$0")/lib.sh"
build_dir=$(realpath "$1")
built=$(realpath "$2")
requireTools cpack dpkg-deb dpkg-shlibdeps file dpkg dpkg-query ldd

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cpack --config "$build_dir/CPackConfig.cmake" -G DEB -B "$tmp/out" >"$tmp/cpack.log" 2>&1 ||
  { cat "$tmp/cpack.log" >&2; echo "FAIL: cpack" >&2; exit 1; }

# The package version is the program's own version stamp.
version=$(programVersion "$built")
[ -n "$version" ] || { echo "FAIL: no version from $built -v" >&2; exit 1; }
arch=$(dpkg --print-architecture)
deb=$tmp/out/pelorin_${version}_${arch}.deb
expectEq "package files" "pelorin_${version}_${arch}.deb" \
  "$(cd "$tmp/out" && ls -1 ./*.deb 2>/dev/null | sed 's|^\./||')"
[ -f "$deb" ] || { finish; exit 1; }

field() { dpkg-deb -f "$deb" "$1"; }
expectEq "Package" "pelorin" "$(field Package)"
expectEq "Version" "$version" "$(field Version)"
expectEq "Architecture" "$arch" "$(field Architecture)"
for f in Pre-Depends Recommends Suggests Conflicts Provides; do
  expectEq "$f" "" "$(field "$f")"
done

# Depends: exactly glibc and the package holding the libcurl the program was
# built against, each with a lower version bound; in particular no libstdc++
# or libgcc, which are linked in statically.
curl_lib=$(ldd "$built" | awk '$1 ~ /^libcurl/ {print $3}')
[ -n "$curl_lib" ] || fail "the built program does not link libcurl"
curl_pkg=$(dpkg-query -S "$(readlink -f "$curl_lib")" 2>/dev/null | sed 's/[:,].*//' | head -n1)
[ -n "$curl_pkg" ] || curl_pkg=$(dpkg-query -S "$curl_lib" | sed 's/[:,].*//' | head -n1)
depends=$(field Depends)
expectEq "Depends package names" "$(printf '%s\n' libc6 "$curl_pkg" | LC_ALL=C sort)" \
  "$(tr ',' '\n' <<<"$depends" | sed 's/^ *//; s/ .*//' | LC_ALL=C sort)"
while read -r dep; do
  [[ $dep =~ ^[a-z0-9.+-]+\ \(\>=\ [0-9][^\)]*\)$ ]] || fail "dependency without a lower bound: '$dep'"
done < <(tr ',' '\n' <<<"$depends" | sed 's/^ *//')

# The file list: the program and its plugin link under /usr/bin, nothing else.
dpkg-deb -c "$deb" >"$tmp/list"
expectEq "file list" $'./usr/\n./usr/bin/\n./usr/bin/kubectl-pelorin -> pelorin\n./usr/bin/pelorin' \
  "$(awk '{ $1 = $2 = $3 = $4 = $5 = ""; sub(/^ +/, ""); print }' "$tmp/list" | LC_ALL=C sort)"
expectEq "owner and mode of /usr/bin/pelorin" "-rwxr-xr-x root/root" \
  "$(awk '$6 == "./usr/bin/pelorin" {print $1, $2}' "$tmp/list")"

# Unpacked into a temporary root, both names run and report the built stamp.
dpkg-deb -x "$deb" "$tmp/root"
expectEq "unpacked pelorin -v" "$("$built" -v)" "$("$tmp/root/usr/bin/pelorin" -v)"
expectEq "unpacked kubectl-pelorin -v" "kubectl-$("$built" -v)" \
  "$("$tmp/root/usr/bin/kubectl-pelorin" -v)"

finish
