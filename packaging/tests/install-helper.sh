#!/usr/bin/env bash
# make run's scripts/install-helper against a build folder of its own: it installs (through sudo
# when not root) only when the helper or its action is missing or differs from the build's, says so in
# one line, copies the two files with install(1) and fixed modes whatever the umask, runs nothing of
# the build folder (no cmake), refuses links and paths that are not the helper's, and a failed install
# leaves the client to start anyway.
#   install-helper.sh SOURCE_DIR
set -euo pipefail
script="$1/scripts/install-helper"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

build="$work/build"
system="$work/system"
helper="$system/libexec/kestrine/lumetra-tunnel"
policy="$system/polkit-1/actions/com.corvane.kestrine.tunnel-helper-local.policy"
mkdir -p "$build" "$work/bin" "$system"
write_paths() {
  cat > "$build/tunnel-helper-install.sh" <<PATHS
built_helper='$build/lumetra-tunnel'
built_policy='$build/helper.policy'
helper='$1'
policy='$2'
PATHS
}
write_paths "$helper" "$policy"
# Root runs no code of the build folder: a cmake on the PATH records that it ran.
printf '#!/bin/sh\necho "$*" >> %s\n' "'$work/cmake.log'" > "$work/bin/cmake"
# sudo as far as the script can tell; a failing install(1) when asked to.
printf '#!/bin/sh\nexec "$@"\n' > "$work/bin/sudo"
cat > "$work/bin/install" <<FAKE
#!/bin/sh
[ -e '$work/fail' ] && exit 1
exec /usr/bin/install "\$@"
FAKE
chmod +x "$work/bin/cmake" "$work/bin/sudo" "$work/bin/install"
printf 'helper 1' > "$build/lumetra-tunnel"
chmod +x "$build/lumetra-tunnel"
printf 'policy 1' > "$build/helper.policy"

run() {
  : > "$work/cmake.log"
  (umask 000; PATH="$work/bin:$PATH" bash "$script" "$build" > "$work/out" 2> "$work/err") || fail "install-helper exited with $?"
  [ ! -s "$work/cmake.log" ] || fail "cmake ran: $(cat "$work/cmake.log")"
}
installed() {
  cmp -s "$build/lumetra-tunnel" "$helper" || fail "$1: the helper was not installed"
  cmp -s "$build/helper.policy" "$policy" || fail "$1: the action was not installed"
}
says() { grep -qx "run: installing the tunnel helper to $helper and its polkit action to $policy.*" "$work/out" || fail "$1: said '$(cat "$work/out")'"; }
mode() { [ "$(stat -c %a "$1")" = "$2" ] || fail "$1 has mode $(stat -c %a "$1"), not $2"; }

run; installed "missing"; says "missing"
# Under umask 000 the modes are still the fixed ones, folders included.
mode "$helper" 755; mode "$policy" 644
mode "$system/libexec" 755; mode "$system/libexec/kestrine" 755; mode "$system/polkit-1/actions" 755
# The folders it made under the prefix join make install's record, for make uninstall.
[ "$(cat "$system/lib/kestrine/install-folders.txt" 2>/dev/null)" = "$(printf '%s\n' lib lib/kestrine libexec libexec/kestrine polkit-1 polkit-1/actions)" ] \
  || fail "the record of made folders: $(cat "$system/lib/kestrine/install-folders.txt" 2>&1)"
mode "$system/lib/kestrine/install-folders.txt" 644
run; [ ! -s "$work/out" ] || fail "up to date: said '$(cat "$work/out")'"
# The same size and an older time: the content decides, not the time.
printf 'helper 2' > "$build/lumetra-tunnel"; touch -d '2001-01-01' "$build/lumetra-tunnel"
run; installed "a new helper"; says "a new helper"
printf 'policy 2' > "$build/helper.policy"
run; installed "a new action"
rm "$policy"
run; installed "a missing action"

# A link in the build folder is not followed, whatever it leads to.
printf 'secret' > "$work/secret"
mv "$build/lumetra-tunnel" "$build/real-helper"
ln -s "$work/secret" "$build/lumetra-tunnel"
run; grep -q "is not a regular file" "$work/err" || fail "a linked helper: said '$(cat "$work/err")'"
cmp -s "$work/secret" "$helper" && fail "the link's target was installed"
rm "$build/lumetra-tunnel"; mv "$build/real-helper" "$build/lumetra-tunnel"

# Paths that are not the helper's or polkit's are refused before anything is copied.
for pair in "$work/elsewhere/lumetra-tunnel|$policy" "$system/libexec/kestrine/../../bin/lumetra-tunnel|$policy" \
  "$helper|$work/etc/passwd"; do
  write_paths "${pair%%|*}" "${pair#*|}"
  printf 'helper 3' > "$build/lumetra-tunnel"
  run; grep -q "install-helper: .*the client starts without the helper" "$work/err" || fail "'$pair' was not refused: $(cat "$work/err")"
  [ ! -e "$work/elsewhere" ] && [ ! -e "$work/etc" ] && [ ! -e "$system/bin" ] || fail "'$pair' made a folder"
done
write_paths "$helper" "$policy"

printf 'helper 4' > "$build/lumetra-tunnel"; touch "$work/fail"
run; grep -q "could not be installed; the client starts without it" "$work/err" || fail "a failed install said '$(cat "$work/err")'"
rm "$build/tunnel-helper-install.sh"
if PATH="$work/bin:$PATH" bash "$script" "$build" > /dev/null 2>&1; then fail "an unconfigured build folder was accepted"; fi

if [ "$failures" -ne 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "install-helper: all checks passed"
