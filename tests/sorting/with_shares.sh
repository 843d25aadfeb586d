#!/usr/bin/env bash
# Runs a command beside two network shares as a desktop opens them: an SMB
# share (Samba) and an NFSv3 export (NFS-Ganesha, VFS back end), served in a
# network namespace that has only loopback and mounted through gvfs's FUSE
# bridge on a D-Bus session of their own. The command gets the two mounted
# folders in QUILLOW_TEST_SMB_SHARE and QUILLOW_TEST_NFS_SHARE (and the folders
# they serve in QUILLOW_TEST_SMB_SERVED and QUILLOW_TEST_NFS_SERVED), or, where
# they cannot be had, the reason in QUILLOW_TEST_SHARES_SKIP (its tests then
# skip). Everything lives below a fresh /tmp/wt-nas-shares.* folder and in
# private namespaces, and is stopped when the command ends.
#
#   tests/sorting/with_shares.sh COMMAND [ARGS...]
set -uo pipefail

skip_with() {
    export QUILLOW_TEST_SHARES_SKIP="$1"
    unset QUILLOW_TEST_SMB_SHARE QUILLOW_TEST_NFS_SHARE
    "${@:2}"
}

for arg in "$@"; do
    [ "$arg" = --gtest_list_tests ] && exec "$@" # a listing needs no shares
done

if [ "${QUILLOW_SHARES_INSIDE:-}" != 1 ]; then
    missing=()
    for tool in smbd ganesha.nfsd rpcbind dbus-run-session gio unshare ip; do
        command -v "$tool" >/dev/null || missing+=("$tool")
    done
    [ -x /usr/libexec/gvfsd ] && [ -x /usr/libexec/gvfsd-fuse ] || missing+=(gvfsd-fuse)
    [ -x /usr/libexec/gvfsd-smb ] && [ -x /usr/libexec/gvfsd-nfs ] || missing+=(gvfs-backends)
    if ((${#missing[@]})); then
        skip_with "not installed: ${missing[*]} (scripts/install-deps test)" "$@"
        exit
    fi
    [ "$(id -u)" -eq 0 ] || { skip_with "needs root for its namespaces" "$@"; exit; }
    [ -e /dev/fuse ] || { skip_with "FUSE is not available here (no /dev/fuse)" "$@"; exit; }
    # A network namespace with only loopback, and a mount namespace in which
    # the servers' run folders and the FUSE mounts stay private.
    if ! unshare --net --mount --propagation private true 2>/dev/null; then
        skip_with "cannot make network and mount namespaces here" "$@"
        exit
    fi
    QUILLOW_SHARES_INSIDE=1 exec unshare --net --mount --propagation private -- "$0" "$@"
fi

base=$(mktemp -d /tmp/wt-nas-shares.XXXXXX)
# Inside the namespaces from here on.
ip link set lo up
mount -t tmpfs -o size=1m tmpfs /run # rpcbind's socket, the servers' pid files
mkdir -p "$base/served"
mount -t tmpfs -o size=256m tmpfs "$base/served" # the shares' own disk (file handles work on tmpfs)
mkdir -p "$base/served/smb" "$base/served/nfs" "$base/smb"/{run,lock,state,cache,private,ncalrpc} \
    "$base/xdg" "$base/ganesha"
chmod 0777 "$base/served/smb" "$base/served/nfs"
chmod 0700 "$base/xdg"

pids=()
cleanup() {
    fusermount -u -z "$base/xdg/gvfs" >/dev/null 2>&1
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
    for _ in $(seq 50); do
        alive=0
        for pid in "${pids[@]}"; do kill -0 "$pid" 2>/dev/null && alive=1; done
        ((alive)) || break
        sleep 0.1
    done
    for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null; done
    umount -l "$base/served" 2>/dev/null
    umount -l /run 2>/dev/null
    rm -rf "$base"
}
trap cleanup EXIT

cat >"$base/smb/smb.conf" <<EOF
[global]
    interfaces = lo
    bind interfaces only = yes
    disable netbios = yes
    smb ports = 445
    server role = standalone server
    map to guest = Bad User
    pid directory = $base/smb/run
    lock directory = $base/smb/lock
    state directory = $base/smb/state
    cache directory = $base/smb/cache
    private dir = $base/smb/private
    ncalrpc dir = $base/smb/ncalrpc
    log file = $base/smb/log
    load printers = no
    printcap name = /dev/null
    disable spoolss = yes
[share]
    path = $base/served/smb
    read only = no
    guest ok = yes
    force user = root
EOF
setsid smbd --foreground --no-process-group --configfile="$base/smb/smb.conf" </dev/null >"$base/smb/out" 2>&1 &
pids+=($!)

setsid rpcbind -f -w </dev/null >"$base/ganesha/rpcbind.out" 2>&1 &
pids+=($!)
cat >"$base/ganesha/ganesha.conf" <<EOF
NFS_CORE_PARAM {
    Enable_NLM = false;
    Enable_RQUOTA = false;
}
NFSv4 { Graceless = true; }
EXPORT {
    Export_Id = 1;
    Path = $base/served/nfs;
    Pseudo = /export;
    Access_Type = RW;
    Squash = No_Root_Squash;
    Protocols = 3;
    Transports = TCP;
    SecType = sys;
    # Another user's changes are made in the served folder itself: see them.
    Attr_Expiration_Time = 0;
    FSAL { Name = VFS; }
}
MDCACHE { Dir_Chunk = 0; }
EOF
sleep 0.5
setsid ganesha.nfsd -F -f "$base/ganesha/ganesha.conf" -L "$base/ganesha/log" -p "$base/ganesha/pid" \
    -N NIV_WARN </dev/null >"$base/ganesha/out" 2>&1 &
pids+=($!)

# Waits until a TCP port on loopback answers, at most about 15 s.
wait_port() {
    for _ in $(seq 150); do
        (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
        sleep 0.1
    done
    return 1
}
if ! wait_port 445; then
    skip_with "Samba did not start: $(tail -3 "$base/smb/log" 2>/dev/null)" "$@"
    exit
fi
if ! wait_port 2049; then
    skip_with "NFS-Ganesha did not start: $(tail -3 "$base/ganesha/log" 2>/dev/null)" "$@"
    exit
fi

export XDG_RUNTIME_DIR="$base/xdg"
# The D-Bus session that gvfs needs, and on it the bridge and the mounts.
export DBUS_SESSION_BUS_ADDRESS="unix:path=$base/bus"
setsid dbus-daemon --session --nofork --nopidfile --address="$DBUS_SESSION_BUS_ADDRESS" \
    </dev/null >"$base/dbus.out" 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -S "$base/bus" ] && break; sleep 0.1; done
setsid /usr/libexec/gvfsd --replace </dev/null >"$base/gvfsd.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do mountpoint -q "$XDG_RUNTIME_DIR/gvfs" && break; sleep 0.1; done
why=""
timeout 60 gio mount -a smb://127.0.0.1/share </dev/null >"$base/gio-smb.out" 2>&1 ||
    why="gvfs cannot mount the SMB share: $(cat "$base/gio-smb.out")"
timeout 60 gio mount "nfs://127.0.0.1$base/served/nfs" </dev/null >"$base/gio-nfs.out" 2>&1 ||
    why="$why gvfs cannot mount the NFS export: $(cat "$base/gio-nfs.out")"
smb=$(ls -d "$XDG_RUNTIME_DIR"/gvfs/smb-share:* 2>/dev/null | head -1)
nfs=$(ls -d "$XDG_RUNTIME_DIR"/gvfs/nfs:* 2>/dev/null | head -1)
if [ -z "$why" ] && { [ -z "$smb" ] || [ -z "$nfs" ]; }; then
    why="gvfs mounted the shares, but its FUSE bridge does not show them"
fi
if [ -n "$why" ]; then
    skip_with "$why" "$@"
    exit
fi
export QUILLOW_TEST_SMB_SHARE="$smb" QUILLOW_TEST_NFS_SHARE="$nfs"
# The served folders themselves, as another user of the share changes them.
export QUILLOW_TEST_SMB_SERVED="$base/served/smb" QUILLOW_TEST_NFS_SERVED="$base/served/nfs"
"$@"
status=$?
for mount in "$smb" "$nfs"; do
    timeout 20 gio mount -u "$mount" >/dev/null 2>&1
done
exit $status
