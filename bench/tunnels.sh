#!/usr/bin/env bash
# Reference figures for the reliable-UDP session: bulk throughput and echo latency of direct
# TCP, a socat relay and `ssh -L`, on loopback and over an impaired link between two network
# namespaces (morvana-impairlink), plus the session itself through measure_rudp once it is
# built. See bench/README.md.
#
# usage: bench/tunnels.sh [BUILD_DIR]      (BUILD_DIR, or $BUILD, defaults to build-release)
# The impaired part needs root (network namespaces, TUN devices); without root it is skipped.
set -euo pipefail

ROOT=$(cd "$(dirname "$(readlink -f "$0")")/.." && pwd)
BUILD=${1:-${BUILD:-build-release}}
case "$BUILD" in /*) ;; *) BUILD=$ROOT/$BUILD ;; esac

# Settings; each can be given in the environment.
BULK_BYTES=${BULK_BYTES:-1073741824}      # loopback transfer
IMPAIR_DELAY_MS=${IMPAIR_DELAY_MS:-10}    # one way
IMPAIR_LOSSES=${IMPAIR_LOSSES:-"1 2"}     # percent, each way; one link per value
IMPAIR_BYTES=${IMPAIR_BYTES:-200000000}   # a transfer over the link ends at this many bytes...
IMPAIR_SECONDS=${IMPAIR_SECONDS:-20}      # ...or after this many seconds of sending
IMPAIR_SEED=${IMPAIR_SEED:-1}
ECHO_LOSS=${ECHO_LOSS:-2}                 # the loss level at which echo latency is measured
ECHO_SIZE=${ECHO_SIZE:-200}
ECHO_INTERVAL_MS=${ECHO_INTERVAL_MS:-20}
ECHO_COUNT=${ECHO_COUNT:-1000}
SOCAT_BUFFER=${SOCAT_BUFFER:-8192}        # socat's own default
SSH_CIPHER=${SSH_CIPHER:-aes128-gcm@openssh.com}
IDLE_TUNNELS=${IDLE_TUNNELS:-10}          # open, idle tunnels whose CPU is measured...
IDLE_SECONDS=${IDLE_SECONDS:-60}          # ...over this time
TCP_CC=${TCP_CC:-}                        # congestion control in the namespaces (the machine's)

TCPBLAST=$BUILD/bench/bench_tcpblast
ECHO=$BUILD/bench/bench_echo
IMPAIRLINK=$BUILD/tools/impairlink/morvana-impairlink

ensure_packages() {
    local missing=() p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "tunnels: installing ${missing[*]}"
    local sudo=()
    [ "$(id -u)" -ne 0 ] && sudo=(sudo)
    export DEBIAN_FRONTEND=noninteractive
    if ! "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"; then
        "${sudo[@]}" apt-get update
        "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
    fi
}

# ---------------------------------------------------------------------------------------------
# Processes, namespaces and cleanup

TMP=""
PIDS=()        # every background process this script started
NAMESPACES=()  # every namespace this script created
IMPAIR_PID=""

cleanup() {
    local status=$? pid ns i
    set +e
    for ((i = ${#PIDS[@]} - 1; i >= 0; i--)); do
        kill -TERM "${PIDS[i]}" 2>/dev/null
    done
    for pid in "${PIDS[@]}"; do
        wait "$pid" 2>/dev/null
    done
    for ns in "${NAMESPACES[@]}"; do
        # Whatever still runs inside our own namespace (sshd's session processes) is ours.
        for pid in $(ip netns pids "$ns" 2>/dev/null); do
            kill -TERM "$pid" 2>/dev/null
        done
    done
    for ns in "${NAMESPACES[@]}"; do
        for i in $(seq 50); do
            [ -z "$(ip netns pids "$ns" 2>/dev/null)" ] && break
            sleep 0.1
        done
        ip netns delete "$ns" 2>/dev/null
    done
    [ -n "$TMP" ] && rm -rf "$TMP"
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# run_in NS command...: runs the command in namespace NS ("" for this one).
run_in() {
    local ns=$1
    shift
    if [ -n "$ns" ]; then
        ip netns exec "$ns" "$@"
    else
        "$@"
    fi
}

# start_bg LOG NS command...: starts a background process; BG_PID holds its id.
start_bg() {
    local log=$1 ns=$2
    shift 2
    # A simple command in the background: its id is the program's own (ip netns exec execs).
    if [ -n "$ns" ]; then
        ip netns exec "$ns" "$@" >"$log" 2>&1 </dev/null &
    else
        "$@" >"$log" 2>&1 </dev/null &
    fi
    BG_PID=$!
    PIDS+=("$BG_PID")
}

# run_fg OUT NS command...: runs a measurement in the background and waits for it, so that a
# signal to this script is handled at once (bash runs traps only between commands).
run_fg() {
    local out=$1 ns=$2 status=0
    shift 2
    start_bg "$out" "$ns" "$@"
    wait "$BG_PID" || status=$?
    forget_pid "$BG_PID"
    return $status
}

forget_pid() {
    local keep=() p
    for p in "${PIDS[@]}"; do
        [ "$p" = "$1" ] || keep+=("$p")
    done
    PIDS=("${keep[@]}")
}

# stop_pid PID: ends one process started by start_bg.
stop_pid() {
    kill -TERM "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
    forget_pid "$1"
}

# wait_line LOG REGEX PID: waits (up to 15 s) until the process printed a matching line.
wait_line() {
    local log=$1 regex=$2 pid=$3 i
    for i in $(seq 150); do
        grep -sqE "$regex" "$log" && return 0
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    echo "tunnels: no '$regex' from $(basename "$log" .log); its output:" >&2
    cat "$log" >&2
    return 1
}

# wait_listen NS PORT PID: waits until a TCP port listens in the namespace.
wait_listen() {
    local ns=$1 port=$2 pid=$3 i
    for i in $(seq 150); do
        [ -n "$(run_in "$ns" ss -Hltn "sport = :$port")" ] && return 0
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    echo "tunnels: nothing listens on port $port" >&2
    return 1
}

# free_port: a TCP/UDP port that nothing on this machine's loopback uses now.
free_port() {
    local port used
    used=$(ss -Htuan | awk '{print $5}' | sed 's/.*://')
    while :; do
        port=$((20000 + RANDOM % 40000))
        grep -qx "$port" <<<"$used" || break
    done
    echo "$port"
}

# ---------------------------------------------------------------------------------------------
# Results

ROWS=()
# record SCENARIO PATH FIGURE
record() { ROWS+=("$1|$2|$3"); }

# ratio SCENARIO NAME A B: A/B as a row (both figures of this run), when both are numbers.
ratio() {
    local value
    value=$(awk -v a="$3" -v b="$4" 'BEGIN { if (a > 0 && b > 0) printf "%.2f", a / b }')
    [ -n "$value" ] && record "$1" "$2" "${value}x"
    return 0
}

# bulk SCENARIO PATH NS HOST:PORT BYTES SECONDS UNIT: one transfer through a path; FIGURE
# holds its number afterwards (empty when it failed). With RELAY_PIDS set, the CPU those
# processes (and their children) spent on the transfer is recorded per GiB, and CPU_FIGURE
# holds it.
FIGURE=""
CPU_FIGURE=""
RELAY_PIDS=()
bulk() {
    local scenario=$1 path=$2 ns=$3 target=$4 bytes=$5 seconds=$6 unit=$7 out figure
    local ticks_before=0
    FIGURE=""
    CPU_FIGURE=""
    [ ${#RELAY_PIDS[@]} -gt 0 ] && ticks_before=$(cpu_ticks "${RELAY_PIDS[@]}")
    if run_fg "$TMP/out" "$ns" "$TCPBLAST" source "$target" "$bytes" "$seconds"; then
        out=$(cat "$TMP/out")
        figure=$(sed -n "s|.*$unit=\([0-9.]*\).*|\1|p" <<<"$out")
        local got secs
        got=$(sed -n 's/.*bytes=\([0-9]*\).*/\1/p' <<<"$out")
        secs=$(sed -n 's/.*seconds=\([0-9.]*\).*/\1/p' <<<"$out")
        echo "  $path: $figure $unit ($got bytes in $secs s)"
        record "$scenario" "$path" "$figure $unit"
        FIGURE=$figure
        if [ ${#RELAY_PIDS[@]} -gt 0 ] && [ "${got:-0}" -gt 0 ]; then
            local ticks hz
            # The relay's children (socat's per connection) have ended and been reaped by now.
            sleep 0.2
            ticks=$(($(cpu_ticks "${RELAY_PIDS[@]}") - ticks_before))
            hz=$(getconf CLK_TCK)
            CPU_FIGURE=$(awk -v t="$ticks" -v hz="$hz" -v b="$got" \
                'BEGIN { printf "%.2f", t / hz / (b / 1073741824) }')
            echo "  $path: $CPU_FIGURE CPU s/GiB (relay processes, both ends)"
            record "$scenario" "$path: CPU" "$CPU_FIGURE s/GiB"
        fi
    else
        out=$(cat "$TMP/out")
        echo "  $path: failed: $out"
        record "$scenario" "$path" "failed"
    fi
}

# echo_rtt SCENARIO PATH NS HOST:PORT: small messages on a fixed schedule, round trips.
echo_rtt() {
    local scenario=$1 path=$2 ns=$3 target=$4 out p50 p99 max
    if run_fg "$TMP/out" "$ns" "$ECHO" client "$target" --size "$ECHO_SIZE" \
        --interval-ms "$ECHO_INTERVAL_MS" --count "$ECHO_COUNT"; then
        out=$(cat "$TMP/out")
        p50=$(sed -n 's/.*p50_ms=\([0-9.]*\).*/\1/p' <<<"$out")
        p99=$(sed -n 's/.*p99_ms=\([0-9.]*\).*/\1/p' <<<"$out")
        max=$(sed -n 's/.*max_ms=\([0-9.]*\).*/\1/p' <<<"$out")
        echo "  $path: $out"
        record "$scenario" "$path" "p50 $p50 / p99 $p99 / max $max ms"
    else
        out=$(cat "$TMP/out")
        echo "  $path: failed: $out"
        record "$scenario" "$path" "failed"
    fi
}

# ---------------------------------------------------------------------------------------------
# The paths

# start_sshd NS LISTEN_IP PORT: a private sshd with its own host key, config and authorized
# key, all in $TMP. SSHD_PID holds its id.
start_sshd() {
    local ns=$1 ip=$2 port=$3
    local config=$TMP/sshd_config.$port
    cat >"$config" <<EOF
Port $port
ListenAddress $ip
HostKey $TMP/ssh_host_ed25519_key
PidFile $TMP/sshd.$port.pid
AuthorizedKeysFile $TMP/authorized_keys
UsePAM no
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
StrictModes no
AllowTcpForwarding yes
X11Forwarding no
PrintMotd no
UseDNS no
Ciphers $SSH_CIPHER
LogLevel ERROR
EOF
    start_bg "$TMP/sshd.$port.log" "$ns" /usr/sbin/sshd -D -e -f "$config"
    SSHD_PID=$BG_PID
    wait_listen "$ns" "$port" "$SSHD_PID"
}

# start_ssh_forward NS SSH_IP SSH_PORT LOCAL_PORT TARGET_HOST:PORT [tty]: `ssh -L` from
# 127.0.0.1:LOCAL_PORT in NS to the target as seen from the sshd. SSH_PID holds its id.
# Plain, it is `ssh -N -L`: ssh then treats the connection as bulk and leaves Nagle's
# algorithm on. With "tty" it also runs a remote command on a terminal (-tt), which makes both
# ends set TCP_NODELAY, as an interactive session does.
start_ssh_forward() {
    local ns=$1 ip=$2 port=$3 local_port=$4 target=$5 mode=(-N -T) command=()
    if [ "${6:-}" = tty ]; then
        mode=(-tt)
        command=("exec sleep 2147483647")
    fi
    start_bg "$TMP/ssh.$local_port.log" "$ns" ssh -F /dev/null "${mode[@]}" -i "$TMP/id_ed25519" \
        -o IdentitiesOnly=yes -o BatchMode=yes -o StrictHostKeyChecking=no \
        -o UserKnownHostsFile="$TMP/known_hosts" -o GlobalKnownHostsFile=/dev/null \
        -o Ciphers="$SSH_CIPHER" -o Compression=no -o ExitOnForwardFailure=yes \
        -o LogLevel=ERROR -p "$port" -L "127.0.0.1:$local_port:$target" "$(id -un)@$ip" \
        "${command[@]}"
    SSH_PID=$BG_PID
    wait_listen "$ns" "$local_port" "$SSH_PID"
}

# The hook for the reliable-UDP session.
#
# measure_rudp SCENARIO CLIENT_NS SERVER_NS SERVER_IP TARGET_HOST:PORT KIND [ARGS...]
# The peer program is $RUDP_PEER (a command line, split on blanks) or, if that is unset,
# $BUILD/bench/bench_rudp_peer. It is started twice:
#   server side, in SERVER_NS:  PEER server SERVER_IP:UDP_PORT TARGET_HOST:PORT
#       accepts sessions on UDP and connects each tunnelled stream to the TCP target;
#   client side, in CLIENT_NS:  PEER client SERVER_IP:UDP_PORT 127.0.0.1:TCP_PORT
#       listens on TCP and carries each accepted connection through a session to the server.
# Each prints a line "ready" on stdout once it carries traffic and runs until SIGTERM.
# Then KIND (bulk or echo_rtt) measures through 127.0.0.1:TCP_PORT in CLIENT_NS exactly as
# for the other paths: KIND SCENARIO rudp CLIENT_NS 127.0.0.1:TCP_PORT [ARGS...].
measure_rudp() {
    local peer=()
    if [ -n "${RUDP_PEER:-}" ]; then
        read -ra peer <<<"$RUDP_PEER"
    elif [ -x "$BUILD/bench/bench_rudp_peer" ]; then
        peer=("$BUILD/bench/bench_rudp_peer")
    fi
    measure_pair rudp "${peer[*]}" "$@"
}

# measure_tunnel ...: as measure_rudp, through the tunnel classes: a redirector (RedirectSrv)
# in CLIENT_NS, a reliable-UDP tunnel server (UDTTunnelSrv) in SERVER_NS. CLIENT_RSS holds
# the redirector's peak resident memory in KiB afterwards.
measure_tunnel() {
    local peer=""
    [ -x "$BUILD/bench/tunnel_peer" ] && peer="$BUILD/bench/tunnel_peer"
    measure_pair "tunnel (RedirectSrv, UDTTunnelSrv)" "$peer" "$@"
}

# measure_pair LABEL PEER_COMMAND SCENARIO CLIENT_NS SERVER_NS SERVER_IP TARGET KIND [ARGS...]
CLIENT_RSS=""
measure_pair() {
    local label=$1 peer_command=$2 scenario=$3 client_ns=$4 server_ns=$5 server_ip=$6
    local target=$7 kind=$8
    shift 8
    local peer=()
    read -ra peer <<<"$peer_command"
    CLIENT_RSS=""
    FIGURE=""
    if [ ${#peer[@]} -eq 0 ]; then
        echo "  $label: not built"
        record "$scenario" "$label" "not built"
        return 0
    fi
    local udp_port tcp_port server_pid client_pid
    if [ -z "$client_ns" ]; then
        udp_port=$(free_port)
        tcp_port=$(free_port)
    else
        udp_port=7001
        tcp_port=7002
    fi
    start_bg "$TMP/rudp-server.log" "$server_ns" "${peer[@]}" server "$server_ip:$udp_port" "$target"
    server_pid=$BG_PID
    start_bg "$TMP/rudp-client.log" "$client_ns" "${peer[@]}" client "$server_ip:$udp_port" \
        "127.0.0.1:$tcp_port"
    client_pid=$BG_PID
    if wait_line "$TMP/rudp-server.log" '^ready' "$server_pid" &&
        wait_line "$TMP/rudp-client.log" '^ready' "$client_pid"; then
        RELAY_PIDS=("$client_pid" "$server_pid")
        "$kind" "$scenario" "$label" "$client_ns" "127.0.0.1:$tcp_port" "$@"
        RELAY_PIDS=()
        CLIENT_RSS=$(peak_rss "$client_pid")
    else
        record "$scenario" "$label" "did not start"
    fi
    stop_pid "$client_pid"
    stop_pid "$server_pid"
}

# peak_rss PID: the process's peak resident memory in KiB.
peak_rss() {
    sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$1/status" 2>/dev/null
}

# cpu_ticks PID...: user and system clock ticks the processes, their children and the
# children they have reaped used so far (their own accounting: other load on the machine does
# not enter).
cpu_ticks() {
    local total=0 pid fields
    for pid in $(process_tree "$@"); do
        read -ra fields <"/proc/$pid/stat" 2>/dev/null || continue
        # utime, stime, cutime, cstime, after the command name (which has no blanks here).
        total=$((total + fields[13] + fields[14] + fields[15] + fields[16]))
    done
    echo "$total"
}

# process_tree PID...: the processes and all their descendants.
process_tree() {
    local queue=("$@") pid child
    while [ ${#queue[@]} -gt 0 ]; do
        pid=${queue[0]}
        queue=("${queue[@]:1}")
        echo "$pid"
        for child in $(cat "/proc/$pid/task/"*/children 2>/dev/null); do
            queue+=("$child")
        done
    done
}

# tls_tunnel SCENARIO SINK_PORT SSH_FIGURE: the same transfer through the demo remote server's
# TLS tunnel (a redirector with ssldata, the server's "ssltunnel" relay).
tls_tunnel() {
    local scenario=$1 sink_port=$2 ssh_figure=$3 label="TLS tunnel (remote server)"
    local server=$BUILD/peers/remoteserver/morvana-remoteserver
    local peer=$BUILD/bench/tunnel_peer
    if [ ! -x "$server" ] || [ ! -x "$peer" ]; then
        record "$scenario" "$label" "not built"
        return 0
    fi
    mkdir -p "$TMP/remoteserver"
    cat >"$TMP/remoteserver/remoteserver.ini" <<EOF
[Server]
BindAddress = 127.0.0.1
Port = 0
DataFolder = data
UseTls = 1
HostName = localhost
[Installation.1]
Desc = Bench
Ip = 127.0.0.1
Port = $(free_port)
Key = $MORVANA_TUNNEL_KEY
Targets = bench:1=127.0.0.1:$sink_port
EOF
    start_bg "$TMP/remoteserver.log" "" "$server" "$TMP/remoteserver/remoteserver.ini"
    local server_pid=$BG_PID
    if ! wait_line "$TMP/remoteserver.log" '^tcp-port ' "$server_pid"; then
        record "$scenario" "$label" "did not start"
        return 0
    fi
    local tcp_port fingerprint listen_port
    tcp_port=$(sed -n 's/^tcp-port //p' "$TMP/remoteserver.log")
    fingerprint=$(sed -n 's/^fingerprint //p' "$TMP/remoteserver.log")
    listen_port=$(free_port)
    start_bg "$TMP/tls-client.log" "" "$peer" tls-client "127.0.0.1:$tcp_port" \
        "127.0.0.1:$listen_port" bench:1 1 "$fingerprint"
    local client_pid=$BG_PID
    if wait_line "$TMP/tls-client.log" '^ready' "$client_pid"; then
        RELAY_PIDS=("$client_pid" "$server_pid")
        bulk "$scenario" "$label" "" "127.0.0.1:$listen_port" "$BULK_BYTES" 0 MiB/s
        RELAY_PIDS=()
        ratio "$scenario" "$label / ssh -L" "$FIGURE" "$ssh_figure"
    fi
    stop_pid "$client_pid"
    stop_pid "$server_pid"
}

# idle_tunnels: CPU of a redirector and a tunnel server that hold IDLE_TUNNELS open, idle
# tunnels for IDLE_SECONDS.
idle_tunnels() {
    local scenario="$IDLE_TUNNELS idle tunnels for $IDLE_SECONDS s"
    local peer=$BUILD/bench/tunnel_peer
    echo "=== $scenario ==="
    [ -x "$peer" ] || return 0
    local udp_port tcp_port target_port server_pid client_pid sink_pid i fd
    start_bg "$TMP/sink-idle.log" "" "$TCPBLAST" sink 127.0.0.1:0
    sink_pid=$BG_PID
    wait_line "$TMP/sink-idle.log" '^port ' "$sink_pid"
    target_port=$(sed -n 's/^port //p' "$TMP/sink-idle.log")
    udp_port=$(free_port)
    tcp_port=$(free_port)
    start_bg "$TMP/idle-server.log" "" "$peer" server "127.0.0.1:$udp_port" "127.0.0.1:$target_port"
    server_pid=$BG_PID
    start_bg "$TMP/idle-client.log" "" "$peer" client "127.0.0.1:$udp_port" "127.0.0.1:$tcp_port"
    client_pid=$BG_PID
    wait_line "$TMP/idle-server.log" '^ready' "$server_pid"
    wait_line "$TMP/idle-client.log" '^ready' "$client_pid"
    local fds=()
    for i in $(seq "$IDLE_TUNNELS"); do
        exec {fd}<>"/dev/tcp/127.0.0.1/$tcp_port"
        fds+=("$fd")
    done
    sleep 2
    local before after hz used
    before=$(cpu_ticks "$client_pid" "$server_pid")
    sleep "$IDLE_SECONDS"
    after=$(cpu_ticks "$client_pid" "$server_pid")
    hz=$(getconf CLK_TCK)
    used=$(awk -v t=$((after - before)) -v hz="$hz" -v s="$IDLE_SECONDS" \
        'BEGIN { printf "%.2f s CPU (%.3f%% of a core)", t / hz, 100 * t / hz / s }')
    echo "  redirector + tunnel server: $used"
    record "$scenario" "redirector + tunnel server" "$used"
    for fd in "${fds[@]}"; do
        exec {fd}>&-
    done
    stop_pid "$client_pid"
    stop_pid "$server_pid"
    stop_pid "$sink_pid"
}

# ---------------------------------------------------------------------------------------------
# Scenarios

loopback() {
    local scenario="loopback, $((BULK_BYTES / 1048576)) MiB"
    echo "=== $scenario ==="
    local sink_pid sink_port socat_port ssh_port fwd_port
    start_bg "$TMP/sink-lo.log" "" "$TCPBLAST" sink 127.0.0.1:0
    sink_pid=$BG_PID
    wait_line "$TMP/sink-lo.log" '^port ' "$sink_pid"
    sink_port=$(sed -n 's/^port //p' "$TMP/sink-lo.log")

    bulk "$scenario" "direct TCP" "" "127.0.0.1:$sink_port" "$BULK_BYTES" 0 MiB/s

    socat_port=$(free_port)
    start_bg "$TMP/socat.log" "" socat -b "$SOCAT_BUFFER" \
        "TCP-LISTEN:$socat_port,bind=127.0.0.1,reuseaddr,fork" "TCP:127.0.0.1:$sink_port"
    local socat_pid=$BG_PID
    wait_listen "" "$socat_port" "$socat_pid"
    RELAY_PIDS=("$socat_pid")
    bulk "$scenario" "socat relay" "" "127.0.0.1:$socat_port" "$BULK_BYTES" 0 MiB/s
    RELAY_PIDS=()
    stop_pid "$socat_pid"

    ssh_port=$(free_port)
    start_sshd "" 127.0.0.1 "$ssh_port"
    local sshd_pid=$SSHD_PID
    fwd_port=$(free_port)
    start_ssh_forward "" 127.0.0.1 "$ssh_port" "$fwd_port" "127.0.0.1:$sink_port"
    RELAY_PIDS=("$SSH_PID" "$sshd_pid")
    bulk "$scenario" "ssh -N -L ($SSH_CIPHER)" "" "127.0.0.1:$fwd_port" "$BULK_BYTES" 0 MiB/s
    RELAY_PIDS=()
    local ssh_figure=$FIGURE ssh_cpu=$CPU_FIGURE
    stop_pid "$SSH_PID"
    stop_pid "$sshd_pid"

    measure_rudp "$scenario" "" "" 127.0.0.1 "127.0.0.1:$sink_port" bulk "$BULK_BYTES" 0 MiB/s
    measure_tunnel "$scenario" "" "" 127.0.0.1 "127.0.0.1:$sink_port" bulk "$BULK_BYTES" 0 MiB/s
    ratio "$scenario" "tunnel / ssh -L" "$FIGURE" "$ssh_figure"
    ratio "$scenario" "tunnel / ssh -L: CPU per GiB" "$CPU_FIGURE" "$ssh_cpu"
    [ -n "$CLIENT_RSS" ] && record "$scenario" "tunnel: redirector peak RSS" "$((CLIENT_RSS / 1024)) MiB"
    tls_tunnel "$scenario" "$sink_port" "$ssh_figure"
    stop_pid "$sink_pid"

    # One session between two processes, without the TCP ends and relays: what the tunnels
    # stand on.
    if [ -z "${RUDP_PEER:-}" ] && [ -x "$BUILD/bench/bench_rudp_peer" ]; then
        local out figure
        out=$(RUDP_IDLE_SECONDS=0 "$BUILD/bench/bench_rudp_peer" 2>&1 | head -1) || true
        figure=$(sed -n 's/.*: \([0-9.]*\) MiB\/s.*/\1/p' <<<"$out")
        echo "  rudp session, two processes: $out"
        record "$scenario" "rudp session, two processes" "${figure:-failed} MiB/s"
    fi
}

# impaired NS_A NS_B LOSS: one link with the given loss; sshd, sink and echo server in B, the
# clients in A.
impaired() {
    local na=$1 nb=$2 loss=$3
    local scenario="${IMPAIR_DELAY_MS} ms one way, ${loss}% loss"
    echo "=== $scenario ==="
    local log=$TMP/impairlink-$loss.log
    start_bg "$log" "" "$IMPAIRLINK" --ns-a "$na" --ns-b "$nb" --delay "$IMPAIR_DELAY_MS" \
        --loss "$loss" --seed "$IMPAIR_SEED" --stats 2
    IMPAIR_PID=$BG_PID
    wait_line "$log" '^ready' "$IMPAIR_PID"
    run_in "$na" ping -c 3 -i 0.2 -q 10.77.0.2 | tail -1 | sed 's/^/  ping: /'

    local sink_pid echo_pid sshd_pid
    start_bg "$TMP/sink-$loss.log" "$nb" "$TCPBLAST" sink 0.0.0.0:5001
    sink_pid=$BG_PID
    start_bg "$TMP/echo-$loss.log" "$nb" "$ECHO" server 0.0.0.0:5002
    echo_pid=$BG_PID
    wait_line "$TMP/sink-$loss.log" '^port ' "$sink_pid"
    wait_line "$TMP/echo-$loss.log" '^port ' "$echo_pid"
    start_sshd "$nb" 10.77.0.2 2222
    sshd_pid=$SSHD_PID
    start_ssh_forward "$na" 10.77.0.2 2222 6001 127.0.0.1:5001
    local bulk_ssh=$SSH_PID
    start_ssh_forward "$na" 10.77.0.2 2222 6002 127.0.0.1:5002
    local echo_ssh=$SSH_PID
    start_ssh_forward "$na" 10.77.0.2 2222 6003 127.0.0.1:5002 tty
    local echo_ssh_tty=$SSH_PID

    local what="$scenario, bulk"
    bulk "$what" "direct TCP" "$na" 10.77.0.2:5001 "$IMPAIR_BYTES" "$IMPAIR_SECONDS" MB/s
    bulk "$what" "ssh -N -L ($SSH_CIPHER)" "$na" 127.0.0.1:6001 "$IMPAIR_BYTES" "$IMPAIR_SECONDS" MB/s
    local ssh_figure=$FIGURE
    measure_rudp "$what" "$na" "$nb" 10.77.0.2 127.0.0.1:5001 bulk "$IMPAIR_BYTES" \
        "$IMPAIR_SECONDS" MB/s
    measure_tunnel "$what" "$na" "$nb" 10.77.0.2 127.0.0.1:5001 bulk "$IMPAIR_BYTES" \
        "$IMPAIR_SECONDS" MB/s
    ratio "$what" "tunnel / ssh -L" "$FIGURE" "$ssh_figure"
    if [ "$loss" = "$ECHO_LOSS" ]; then
        what="$scenario, echo ${ECHO_SIZE} B every ${ECHO_INTERVAL_MS} ms x ${ECHO_COUNT}"
        echo_rtt "$what" "direct TCP" "$na" 10.77.0.2:5002
        echo_rtt "$what" "ssh -N -L ($SSH_CIPHER)" "$na" 127.0.0.1:6002
        echo_rtt "$what" "ssh -tt -L (TCP_NODELAY)" "$na" 127.0.0.1:6003
        measure_rudp "$what" "$na" "$nb" 10.77.0.2 127.0.0.1:5002 echo_rtt
        measure_tunnel "$what" "$na" "$nb" 10.77.0.2 127.0.0.1:5002 echo_rtt
    fi

    stop_pid "$echo_ssh_tty"
    stop_pid "$echo_ssh"
    stop_pid "$bulk_ssh"
    stop_pid "$sshd_pid"
    stop_pid "$echo_pid"
    stop_pid "$sink_pid"
    stop_pid "$IMPAIR_PID"
    IMPAIR_PID=""
    grep -E 'CPU-bound|CPU peak' "$log" | sed 's/^/  /' || true
    local peak
    peak=$(sed -n 's/^impairlink: CPU peak \([0-9]*\)%.*/\1/p' "$log")
    if grep -q 'CPU-bound' "$log"; then
        record "$scenario, the link itself" "impairlink CPU" "peak ${peak}% of a core: CPU-BOUND, figures limited by the link"
    else
        record "$scenario, the link itself" "impairlink CPU" "peak ${peak}% of a core (not the limit)"
    fi
}

print_summary() {
    echo
    echo "=== summary (comparable within this run only) ==="
    local row scenario path figure last=""
    for row in "${ROWS[@]}"; do
        IFS='|' read -r scenario path figure <<<"$row"
        if [ "$scenario" != "$last" ]; then
            echo "$scenario"
            last=$scenario
        fi
        printf '  %-36s %s\n' "$path" "$figure"
    done
}

# ---------------------------------------------------------------------------------------------

main() {
    ensure_packages openssh-server openssh-client socat iproute2 iputils-ping
    local missing=()
    for b in "$TCPBLAST" "$ECHO" "$IMPAIRLINK"; do
        [ -x "$b" ] || missing+=("$(basename "$b")")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        if [ -f "$BUILD/build.ninja" ]; then
            cmake --build "$BUILD" --target "${missing[@]}"
        else
            echo "tunnels: ${missing[*]} not built in $BUILD (configure it with -DMORVANA_BENCH=ON)" >&2
            exit 1
        fi
    fi

    TMP=$(mktemp -d /tmp/morvana-tunnels.XXXXXX)
    ssh-keygen -q -t ed25519 -N '' -C morvana-bench-host -f "$TMP/ssh_host_ed25519_key"
    ssh-keygen -q -t ed25519 -N '' -C morvana-bench-client -f "$TMP/id_ed25519"
    cp "$TMP/id_ed25519.pub" "$TMP/authorized_keys"
    # sshd started as root wants its privilege separation directory (the package's service
    # makes it at boot).
    if [ "$(id -u)" -eq 0 ] && [ ! -d /run/sshd ]; then
        mkdir -m 0755 /run/sshd
    fi

    # The tunnels' key, fresh for each run.
    MORVANA_TUNNEL_KEY=$(openssl rand -base64 32)
    export MORVANA_TUNNEL_KEY

    echo "tunnels: $(nproc) cores; build $BUILD"
    loopback
    idle_tunnels

    if [ "$(id -u)" -ne 0 ]; then
        echo "tunnels: the impaired link needs root (network namespaces); skipped"
    else
        local na=mvA$$ nb=mvB$$ loss
        ip netns add "$na"
        NAMESPACES+=("$na")
        ip netns add "$nb"
        NAMESPACES+=("$nb")
        if [ -n "${TCP_CC:-}" ]; then
            ip netns exec "$na" sysctl -q -w net.ipv4.tcp_congestion_control="$TCP_CC"
            ip netns exec "$nb" sysctl -q -w net.ipv4.tcp_congestion_control="$TCP_CC"
        fi
        echo "tunnels: namespaces $na, $nb; TCP congestion control there:" \
            "$(ip netns exec "$na" sysctl -n net.ipv4.tcp_congestion_control)"
        for loss in $IMPAIR_LOSSES; do
            impaired "$na" "$nb" "$loss"
        done
    fi
    print_summary
}

main
