#!/usr/bin/env bash
# Installs the build into a temporary prefix and runs the program the way an
# operator does: `kubectl pelorin ...` with the prefix's bin/ first on PATH, so
# the real kubectl finds the plugin. Usage: install_prefix_test.sh BUILD_DIR BUILT_BINARY
set -uo pipefail
source "$(dirname "$0")/lib.sh"
build_dir=$(realpath "$1")
built=$(realpath "$2")
requireTools cmake kubectl

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix
cmake --install "$build_dir" --prefix "$prefix" >"$tmp/install.log" 2>&1 ||
  { cat "$tmp/install.log" >&2; echo "FAIL: cmake --install" >&2; exit 1; }

# Exactly the program and its plugin name, the latter a relative link so the
# prefix can move.
expectEq "installed entries" $'bin\nbin/kubectl-pelorin\nbin/pelorin' \
  "$(cd "$prefix" && find . -mindepth 1 | sed 's|^\./||' | LC_ALL=C sort)"
[ -f "$prefix/bin/pelorin" ] && [ ! -L "$prefix/bin/pelorin" ] && [ -x "$prefix/bin/pelorin" ] ||
  fail "bin/pelorin is not an executable file"
[ -L "$prefix/bin/kubectl-pelorin" ] || fail "bin/kubectl-pelorin is not a link"
expectEq "kubectl-pelorin link target" "pelorin" "$(readlink "$prefix/bin/kubectl-pelorin")"

# kubectl with a private home and no cluster: plugin lookup needs neither.
export HOME=$tmp/home KUBECONFIG=$tmp/home/no-kubeconfig
mkdir -p "$HOME" "$tmp/cwd"
export PATH="$prefix/bin:$PATH"
cd "$tmp/cwd"

kubectl plugin list >"$tmp/plugins" 2>&1
grep -qxF "$prefix/bin/kubectl-pelorin" "$tmp/plugins" ||
  fail "kubectl plugin list does not show $prefix/bin/kubectl-pelorin: $(cat "$tmp/plugins")"

# -v through kubectl: the same stamp as the installed and the built program;
# only the program name (the last element of argv[0]) differs.
direct=$("$prefix/bin/pelorin" -v)
expectEq "installed pelorin -v equals the built one" "$("$built" -v)" "$direct"
plugin=$(kubectl pelorin -v)
expectEq "kubectl pelorin -v" "kubectl-$direct" "$plugin"
version=$(programVersion "$prefix/bin/pelorin")
[ -n "$version" ] || fail "no version in: $direct"

# Every flag reaches the program unchanged: kubectl pelorin ARGS behaves
# byte for byte like kubectl-pelorin ARGS (stdout, stderr, exit status).
# Each case stops at flag parsing (help, version or a bad value), so nothing
# talks to a cluster; the expected status proves how far parsing went.
cases=(
  "0|-v"
  "0|-h"
  "0|-n shop -p order -h"
  "2|-n shop -p order -t many"
  "2|-d /tmp/pelorin-out -c cfg.yaml -m deep -u http://127.0.0.1:9 -t x"
  "2|-n"
  "2|--no-such-flag"
  "2|-p order -t 9999999999999999999999"
)
for c in "${cases[@]}"; do
  want=${c%%|*}
  read -r -a args <<<"${c#*|}"
  kubectl pelorin "${args[@]}" >"$tmp/k.out" 2>"$tmp/k.err"; k_rc=$?
  kubectl-pelorin "${args[@]}" >"$tmp/d.out" 2>"$tmp/d.err"; d_rc=$?
  expectEq "exit status of kubectl pelorin ${args[*]}" "$want" "$k_rc"
  expectEq "exit status of kubectl-pelorin ${args[*]}" "$want" "$d_rc"
  cmp -s "$tmp/k.out" "$tmp/d.out" || fail "stdout differs for ${args[*]}"
  cmp -s "$tmp/k.err" "$tmp/d.err" || fail "stderr differs for ${args[*]}"
done
expectEq "no files left in the working folder" "" "$(ls -A "$tmp/cwd")"

# The usage text is the program's own, naming the plugin as it was called.
kubectl pelorin -h 2>"$tmp/plugin.help"
"$built" -h 2>"$tmp/built.help"
expectEq "usage through kubectl" "$(sed 's|\./pelorin\b|./kubectl-pelorin|g' "$tmp/built.help")" \
  "$(cat "$tmp/plugin.help")"
grep -qF "Pelorin [v$version]" "$tmp/plugin.help" || fail "usage has no version banner"

finish
