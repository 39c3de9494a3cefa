#!/usr/bin/env bash
# make run's scripts/install-helper against a build folder of its own: it installs (through a
# recording cmake, and sudo when not root) only when the helper or its action is missing or differs
# from the build's, says so in one line, and a failed install leaves the client to start anyway.
#   install-helper.sh SOURCE_DIR
set -euo pipefail
script="$1/scripts/install-helper"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

build="$work/build"
mkdir -p "$build" "$work/bin" "$work/system"
cat > "$build/tunnel-helper-install.sh" <<PATHS
built_helper='$build/lumetra-tunnel'
built_policy='$build/helper.policy'
helper='$work/system/libexec/lumetra-tunnel'
policy='$work/system/actions/helper.policy'
PATHS
# cmake --install --component tunnel-helper, as far as the script can tell: the two files copied,
# keeping only the whole seconds of their times as cmake does.
cat > "$work/bin/cmake" <<FAKE
#!/bin/sh
echo "\$*" >> '$work/cmake.log'
[ -e '$work/fail' ] && exit 1
mkdir -p '$work/system/libexec' '$work/system/actions'
cp '$build/lumetra-tunnel' '$work/system/libexec/lumetra-tunnel'
cp '$build/helper.policy' '$work/system/actions/helper.policy'
touch -d "@\$(stat -c %Y '$build/lumetra-tunnel')" '$work/system/libexec/lumetra-tunnel'
FAKE
printf '#!/bin/sh\nexec "$@"\n' > "$work/bin/sudo"
chmod +x "$work/bin/cmake" "$work/bin/sudo"
printf 'helper 1' > "$build/lumetra-tunnel"
chmod +x "$build/lumetra-tunnel"
printf 'policy 1' > "$build/helper.policy"

run() {
  : > "$work/cmake.log"
  PATH="$work/bin:$PATH" bash "$script" "$build" > "$work/out" 2> "$work/err" || fail "install-helper exited with $?"
}
installs() { [ "$(cat "$work/cmake.log")" = "--install $build --component tunnel-helper" ] || fail "$1: cmake was run as '$(cat "$work/cmake.log")'"; }
says() { grep -qx "run: installing the tunnel helper to $work/system/libexec/lumetra-tunnel and its polkit action to $work/system/actions/helper.policy.*" "$work/out" || fail "$1: said '$(cat "$work/out")'"; }

run; installs "missing"; says "missing"
run; [ ! -s "$work/cmake.log" ] || fail "up to date: cmake ran"; [ ! -s "$work/out" ] || fail "up to date: said '$(cat "$work/out")'"
# The same size and an older time: the content decides, not the time.
printf 'helper 2' > "$build/lumetra-tunnel"; touch -d '2001-01-01' "$build/lumetra-tunnel"
run; installs "a new helper"; says "a new helper"
printf 'policy 2' > "$build/helper.policy"
run; installs "a new action"
rm "$work/system/actions/helper.policy"
run; installs "a missing action"
printf 'helper 3' > "$build/lumetra-tunnel"; touch "$work/fail"
run; grep -q "could not be installed; the client starts without it" "$work/err" || fail "a failed install said '$(cat "$work/err")'"
rm "$build/tunnel-helper-install.sh"
if PATH="$work/bin:$PATH" bash "$script" "$build" > /dev/null 2>&1; then fail "an unconfigured build folder was accepted"; fi

if [ "$failures" -ne 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "install-helper: all checks passed"
