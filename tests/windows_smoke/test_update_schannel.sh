#!/usr/bin/env bash
# The update check on Windows: TLS by Schannel, the server's certificate
# verified against the system's trusted roots. A local HTTPS server with a
# certificate from a test authority made here: untrusted, the check ends in
# "Update Error"; with the authority added to the user's trusted root store
# in wine's registry, as a user would add it on Windows, the check gives
# the same dialogs as on Linux. The authority is taken out of the store at the end.
# Usage: test_update_schannel.sh BUILD_DIR VERSION_SERVER_SCRIPT
source "$(dirname "$0")/wine_common.sh"
server_script=$(realpath "$2")

cd "$tmp"
printf 'basicConstraints=CA:FALSE\nsubjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n' >server.ext
{
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem \
        -days 2 -subj "/CN=Quillow Test Authority" -addext basicConstraints=critical,CA:TRUE \
        -addext keyUsage=critical,keyCertSign,cRLSign
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key -out server.csr \
        -subj /CN=127.0.0.1
    openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile server.ext \
        -out server.pem
    openssl x509 -in ca.pem -outform DER -out ca.der
} >openssl.log 2>&1 || fail "openssl: $(cat openssl.log)"

# The server runs while its standard input stays open.
mkfifo server.in
python3 "$server_script" --cert server.pem --key server.key <server.in >server.ports &
pids+=($!)
exec 3>server.in
for _ in $(seq 100); do
    [ -s server.ports ] && break
    sleep 0.1
done
read -r https_port _ <server.ports || fail "the test server did not start"

untrust() { (cd "$tmp" && wine "$build/win32_tool.exe" untrust ca.der >/dev/null 2>&1) || true; }
trap 'untrust; cleanup' EXIT

# check NAME BODY [STATUS] : runs one check against a document; its dialog's
# title and message end up in $tmp/NAME.lines.
check() {
    local query
    query=$(python3 -c 'import sys, urllib.parse; print(urllib.parse.urlencode({"body": sys.argv[1], "status": sys.argv[2]}))' \
        "$2" "${3:-200}")
    run "$1" "$tmp" "$build/windows_probe.exe" update "https://127.0.0.1:$https_port/doc?$query"
    tr -d '\r' <"$tmp/$1.out" | grep -v '^closed$' >"$tmp/$1.lines"
}
expect() { # NAME TITLE MESSAGE
    [ "$(cat "$tmp/$1.lines")" = "title: $2
message: $3" ] || fail "$1: $(cat "$tmp/$1.lines")"
}
newer='{"latest_version": "2.0", "release_url": "https://example.org/download"}'
error_message='Could not check for updates.\nPlease check your internet connection.'

untrust
check untrusted "$newer"
expect untrusted "Update Error" "$error_message"

(cd "$tmp" && wine "$build/win32_tool.exe" trust ca.der >trust.out 2>&1) || fail "trust: $(cat trust.out)"
check newer "$newer"
expect newer "Update Available" 'A new version (v2.0) is available!\nWould you like to go to the download page?'
check same '{"latest_version": "1.0", "release_url": "https://example.org/download"}'
expect same "Up to Date" "You are running the latest version (v1.0.0)."
check missing "$newer" 404
expect missing "Update Error" "$error_message"
echo "the update check over Schannel gives the expected dialogs"
