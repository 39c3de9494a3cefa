#!/bin/sh
# kestrine-tunnel engine from the shell: its key pair agrees with wg, and import then export of each
# fixture gives a configuration that exports to the same text again.
# usage: cli_check.sh KESTRINE_TUNNEL FIXTURES_DIR
set -eu
tool=$1
fixtures=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if ! command -v wg >/dev/null 2>&1; then
    echo "wg is not installed (wireguard-tools)"
    exit 77
fi

private=$("$tool" engine genkey)
[ ${#private} -eq 44 ] || { echo "genkey printed '$private'"; exit 1; }
ours=$("$tool" engine genkey | tee "$work/key" | "$tool" engine pubkey)
theirs=$(wg pubkey < "$work/key")
[ "$ours" = "$theirs" ] || { echo "pubkey $ours, wg pubkey $theirs"; exit 1; }
theirs_private=$(wg genkey 2>/dev/null)
[ "$(echo "$theirs_private" | "$tool" engine pubkey)" = "$(echo "$theirs_private" | wg pubkey)" ] \
    || { echo "pubkey of a wg genkey key differs"; exit 1; }

for fixture in "$fixtures/branch-office.conf" "$fixtures/lab-tcp.ovpn"; do
    name=$(basename "$fixture")
    "$tool" engine import "$fixture" > "$work/$name.json"
    "$tool" engine export "$work/$name.json" > "$work/$name.1"
    "$tool" engine import "$work/$name.1" > "$work/$name.again.json"
    "$tool" engine export "$work/$name.again.json" > "$work/$name.2"
    cmp "$work/$name.1" "$work/$name.2" || { echo "$name: the exported text changed on a second round"; exit 1; }
    echo "$name: round trip kept"
done

# A file the engine refuses: both commands print the client's text, then the engine's own reason,
# and the import stores nothing.
printf '[Interface]\nPrivateKey = %s\nAddress = 10.0.0.2/32\nPostUp = iptables -F\n\n[Peer]\nPublicKey = %s\nEndpoint = 192.0.2.1:51820\nAllowedIPs = 0.0.0.0/0\n' \
    "$private" "$ours" > "$work/scripted.conf"
for command in "engine import" "import"; do
    # shellcheck disable=SC2086
    if XDG_DATA_HOME="$work/data" $tool $command "$work/scripted.conf" > /dev/null 2> "$work/err"; then
        echo "$command of a refused file succeeded"
        exit 1
    fi
    grep -q '^kestrine-tunnel: Format error: Lumetra rejected this configuration: The "PostUp" setting runs a command' "$work/err" \
        || { echo "$command of a refused file printed:"; cat "$work/err"; exit 1; }
done
[ -z "$(ls -A "$work/data/kestrine/profiles" 2>/dev/null)" ] || { echo "the refused file was stored"; exit 1; }

if "$tool" engine import /nonexistent/file.conf 2>"$work/err"; then
    echo "import of a missing file succeeded"
    exit 1
fi
echo "ok"
