#!/usr/bin/env bash
# Installs a build into a DESTDIR and checks the layout as a desktop and the client meet it: the
# entry and the metadata validate, the polkit action runs the installed helper, the client's default
# helper path is that helper, and the installed client finds its engine library and its Remote PCs
# engine on its own (no LUMETRA_LIBRARY, no CORVANE_REMOTE_PCS_LIBRARY). The install runs under
# umask 000 and its modes are still 0755 and 0644; make uninstall's script leaves nothing behind.
#   install-layout.sh BUILD PREFIX POLKIT_ACTIONS_DIR POLICY_FILE
set -euo pipefail
build=$1 prefix=$2 polkit=$3 policy_file=$4
case "$polkit" in /*) ;; *) polkit="$prefix/$polkit" ;; esac
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root="$work/root"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
need() { [ -e "$root$1" ] || [ -L "$root$1" ] || fail "missing $1"; }

(umask 000; DESTDIR="$root" cmake --install "$build" > "$work/install.log") || { cat "$work/install.log"; exit 1; }

app="$prefix/lib/kestrine/bin"
helper="$prefix/libexec/kestrine/lumetra-tunnel"
policy="$polkit/$policy_file"
entry="$prefix/share/applications/kestrine.desktop"
metainfo="$prefix/share/metainfo/com.corvane.kestrine.metainfo.xml"
for path in "$app/kestrine" "$app/kestrine-tunnel" "$app/kestrine-model" "$app/libcorvane_remote_pcs.so" \
  "$prefix/lib/kestrine/lumetra/bin/linux-x86_64/lumetra/lib/liblumetra.so" "$helper" "$policy" "$entry" "$metainfo" \
  "$prefix/share/mime/packages/kestrine.xml" "$prefix/share/kestrine/assets/app_icon.png" \
  "$prefix/share/kestrine/assets/tray/menu_active_light.png" "$prefix/share/man/man1/kestrine.1.gz" \
  "$prefix/share/man/man1/kestrine-tunnel.1.gz" "$prefix/share/man/man1/kestrine-model.1.gz" \
  "$prefix/share/doc/kestrine/copyright" "$prefix/share/doc/kestrine/changelog.gz"; do
  need "$path"
done
for size in 16 22 24 32 48 64 128 256; do
  need "$prefix/share/icons/hicolor/${size}x${size}/apps/kestrine.png"
done
# Only the helper built for installation: no test hooks, no test build's helper.
[ ! -e "$root$prefix/libexec/kestrine/lumetra-tunnel-testhooks" ] || fail "the test helper was installed"
grep -q KESTRINE_TUNNEL_STATE_DIR "$root$helper" && fail "the installed helper reads the test overrides"

# Modes whatever the umask: folders 0755, programs 0755, every other file 0644.
while read -r mode path; do
  case "$mode:$path" in
    d:755:*|l:*) ;;
    f:755:*/lib/kestrine/bin/kestrine*|f:755:*/libexec/kestrine/lumetra-tunnel) ;;
    f:644:*) ;;
    *) fail "mode ${mode#*:} of ${path#"$root"}" ;;
  esac
done < <(find "$root$prefix" "$root$polkit" -mindepth 1 -printf '%y:%m %p\n')

# No installed ELF file has an empty or relative RPATH/RUNPATH entry.
bash "$(dirname "$0")/../../scripts/check-elf" "$root" > "$work/elf.log" || fail "check-elf: $(cat "$work/elf.log")"

# kestrine on the PATH: a relative link that resolves to the client inside the DESTDIR.
for program in kestrine kestrine-tunnel kestrine-model; do
  link="$root$prefix/bin/$program"
  if [ ! -L "$link" ]; then fail "$prefix/bin/$program is not a symbolic link"; continue; fi
  case "$(readlink "$link")" in /*) fail "$prefix/bin/$program links to an absolute path" ;; esac
  [ "$(readlink -f "$link")" = "$(readlink -f "$root$app/$program")" ] || fail "$prefix/bin/$program does not lead to $app/$program"
done

desktop-file-validate "$root$entry" || fail "desktop-file-validate $entry"
grep -qx "Exec=$prefix/bin/kestrine %U" "$root$entry" || fail "the entry does not start $prefix/bin/kestrine"
grep -qx 'MimeType=application/x-openvpn-profile;' "$root$entry" || fail "the entry's types: $(grep MimeType "$root$entry")"
appstreamcli validate --no-net "$root$metainfo" || fail "appstreamcli validate $metainfo"
xmllint --noout "$root$prefix/share/mime/packages/kestrine.xml" || fail "the MIME package is not well-formed"

exec_path=$(xmllint --xpath 'string(//annotate[@key="org.freedesktop.policykit.exec.path"])' "$root$policy")
[ "$exec_path" = "$helper" ] || fail "the action's exec.path is '$exec_path', not $helper"
# The client's compiled-in default is the installed helper (its only copy of the path).
grep -rqa --include='*kestrine*' -- "$helper" "$root$app" || fail "the client's default helper path is not $helper"

# The installed client, started through its link with a clean environment, finds both engines.
home="$work/home"
mkdir -p "$home"
run_client() {
  env -i HOME="$home" PATH=/usr/bin:/bin LSAN_OPTIONS=detect_leaks=0 ASAN_OPTIONS=detect_leaks=0 "$@"
}
key=$(run_client "$root$prefix/bin/kestrine-tunnel" engine genkey 2>&1) || fail "engine genkey: $key"
[ "${#key}" -eq 44 ] || fail "the installed engine gave no key: $key"
version=$(run_client "$root$prefix/bin/kestrine-tunnel" remote-pcs list 2>&1) || fail "remote-pcs list: $version"
case "$version" in *missing*) fail "the installed client misses its Remote PCs engine: $version" ;; esac

# make uninstall's script removes every file of the install by its name, none that the install
# did not make (a file of someone else's beside ours, a manifest in the build folder), and the folders
# it made (all of them here: the prefix was empty), once they are empty.
uninstall() {
  DESTDIR="$root" cmake -DKST_PREFIX="$prefix" -DKST_POLKIT_ACTIONS_DIR="$polkit" \
    -P "$(dirname "$0")/../../cmake/Uninstall.cmake" > "$work/uninstall.log" || { cat "$work/uninstall.log"; fail "uninstall"; }
}
mkdir -p "$root/etc"
printf 'keep' > "$root/etc/keep"
printf 'keep' > "$root$prefix/share/applications/other.desktop"
printf '%s\n' "$root/etc/keep" > "$build/install_manifest.txt"
uninstall
[ -e "$root/etc/keep" ] || fail "uninstall removed a path of the build folder's manifest"
[ -e "$root$prefix/share/applications/other.desktop" ] || fail "uninstall removed another program's entry"
left=$(find "$root$prefix" "$root$polkit" -mindepth 1 | sed "s|^$root||")
[ "$left" = "$(printf '%s\n' "$prefix/share" "$prefix/share/applications" "$prefix/share/applications/other.desktop")" ] \
  || fail "uninstall left: $left"
rm -r "$root$prefix/share"
# Installed twice, the second install records nothing new, yet the folders of the first still go.
DESTDIR="$root" cmake --install "$build" > "$work/install.log" || { cat "$work/install.log"; exit 1; }
DESTDIR="$root" cmake --install "$build" > "$work/install.log" || { cat "$work/install.log"; exit 1; }
uninstall
left=$(find "$root$prefix" "$root$polkit" -mindepth 1 | sed "s|^$root||")
[ -z "$left" ] || fail "uninstall left: $left"

if [ "$failures" -ne 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "install layout: all checks passed"
