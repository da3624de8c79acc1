#!/usr/bin/env bash
# The services that the demo remote server's tunnels reach, each on 127.0.0.1 with its data
# in one private folder:
#   ssh       OpenSSH server            127.0.0.1:22022  (an installation's localhost:22)
#   web       the shop's web page       127.0.0.1:28080  (an installation's localhost:80)
#   vnc       a login's desktop (Xvnc)  127.0.0.1:25910  ([LoginTunnel] localhost:5910)
#   database  PostgreSQL                127.0.0.1:25432  ([AdminTunnel] localhost:5432)
#
# usage: peers/demo/services.sh start|stop|status DIR [SERVICE...]   (start: all by default)
# (the ports may be changed through MORVANA_SSH_PORT, MORVANA_WEB_PORT, MORVANA_VNC_PORT and
# MORVANA_PG_PORT, the same for all three commands; MORVANA_PG_BIN: PostgreSQL's programs)
#
# start keeps the SSH server's host key and the demo client key (DIR/ssh) and the database
# cluster (DIR/pg) between runs, so that a client that knows the host key still trusts the
# server; it makes a fresh VNC password on every run. The SSH sessions have a home of their own
# (DIR/ssh/home), so that a shell's history stays in the demo. A service that cannot start is reported with the tail of its log; the
# others start all the same (the exit status is then 1). stop ends every process that start
# left running, in reverse order. Nothing listens beyond 127.0.0.1.
set -euo pipefail

# The ports are those of the demo remote server's tunnel targets; tests may choose others.
SSH_PORT=${MORVANA_SSH_PORT:-22022}
WEB_PORT=${MORVANA_WEB_PORT:-28080}
VNC_PORT=${MORVANA_VNC_PORT:-25910}
PG_PORT=${MORVANA_PG_PORT:-25432}
PG_BIN=${MORVANA_PG_BIN:-/usr/lib/postgresql/15/bin}
START_SECONDS=15 # how long a start waits for its port
STOP_SECONDS=10  # how long a stop waits after SIGTERM before SIGKILL

HERE=$(cd "$(dirname "$(readlink -f "$0")")" && pwd)

usage() {
    echo "usage: $0 start|stop|status DIR [ssh|web|vnc|database ...]" >&2
    exit 2
}

say() { echo "services: $*"; }
complain() { echo "services: $*" >&2; }

# ---------------------------------------------------------------------------------------------
# Processes: DIR/run/NAME.pid holds "PID START" (START: the process's start time in clock ticks
# since boot), so that a stop never signals a process that merely reuses an old number.

# start_time PID: the process's start time; fails when it has ended (or is a zombie).
start_time() {
    local stat
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
    stat=${stat##*) } # the command name may hold spaces and parentheses
    # shellcheck disable=SC2086
    set -- $stat
    [ "$1" != Z ] || return 1
    echo "${20}"
}

record_pid() {
    local name=$1 pid=$2 started
    started=$(start_time "$pid") || started=0
    echo "$pid $started" >"$RUN/$name.pid"
}

# running NAME: true when the process recorded for NAME still runs; prints its id.
running() {
    local file=$RUN/$1.pid pid started now
    [ -f "$file" ] || return 1
    read -r pid started <"$file" || return 1
    [[ $pid =~ ^[0-9]+$ ]] || return 1
    now=$(start_time "$pid") || return 1
    [ "$now" = "$started" ] || return 1
    echo "$pid"
}

listening() {
    [ -n "$(ss -Hltn "sport = :$1" 2>/dev/null)" ]
}

# wait_listen NAME PORT LOG: waits until PORT listens while NAME's process runs.
wait_listen() {
    local name=$1 port=$2 log=$3 i
    for ((i = 0; i < START_SECONDS * 10; i++)); do
        if listening "$port"; then
            return 0
        fi
        running "$name" >/dev/null || break
        sleep 0.1
    done
    if running "$name" >/dev/null; then
        complain "$name did not listen on 127.0.0.1:$port within ${START_SECONDS}s; the end of $log:"
    else
        complain "$name ended while starting; the end of $log:"
    fi
    tail -n 15 "$log" 2>/dev/null | sed 's/^/    /' >&2 || true
    stop_process "$name" TERM
    return 1
}

# port_free NAME PORT: refuses to start NAME on a port that something else holds already.
port_free() {
    if listening "$2"; then
        complain "$1 not started: port 127.0.0.1:$2 is in use by another program"
        return 1
    fi
}

# stop_process NAME [SIGNAL]: SIGNAL (TERM), then SIGKILL after STOP_SECONDS. The process's
# own children that outlive it get SIGTERM too (sshd's per-connection processes live in
# sessions of their own, so a closed listener would leave open logins behind).
stop_process() {
    local name=$1 signal=${2:-TERM} pid i child cpid cstart children=()
    if pid=$(running "$name"); then
        for child in $(pgrep -P "$pid" 2>/dev/null); do
            cstart=$(start_time "$child") || continue
            children+=("$child $cstart")
        done
        kill -"$signal" "$pid" 2>/dev/null || true
        for ((i = 0; i < STOP_SECONDS * 10; i++)); do
            running "$name" >/dev/null || break
            sleep 0.1
        done
        if running "$name" >/dev/null; then
            complain "$name (pid $pid) did not end on SIG$signal; killing it"
            kill -KILL "$pid" 2>/dev/null || true
        fi
        for child in "${children[@]}"; do
            read -r cpid cstart <<<"$child"
            if [ "$(start_time "$cpid")" = "$cstart" ]; then
                kill -TERM "$cpid" 2>/dev/null || true
            fi
        done
    fi
    rm -f "$RUN/$name.pid"
}

# The services run as the demo's user; PostgreSQL refuses root, so as root the database runs
# as "nobody" (exists on every Debian system; no user is created).
as_db_user() {
    if [ "$(id -u)" -eq 0 ]; then
        setpriv --reuid=nobody --regid=nogroup --clear-groups --reset-env -- "$@"
    else
        "$@"
    fi
}

# ---------------------------------------------------------------------------------------------
# ssh: a private OpenSSH server with its own host key and configuration. The demo client key
# (DIR/ssh/demo_key) may log in as the user who runs the demo. Both keys are made once and kept.

# keep_key FILE COMMENT: FILE stays when it is a private key with its public half beside it;
# otherwise a new pair is made in its place.
keep_key() {
    local file=$1 comment=$2
    if [ -f "$file.pub" ] && ssh-keygen -y -f "$file" >/dev/null 2>&1; then
        return 0
    fi
    rm -f "$file" "$file.pub"
    ssh-keygen -q -t ed25519 -N '' -C "$comment" -f "$file" >/dev/null
}

start_ssh() {
    local dir=$DIR/ssh log=$DIR/ssh/sshd.log user
    user=$(id -un)
    port_free ssh "$SSH_PORT" || return 1
    if [ ! -x /usr/sbin/sshd ] || ! command -v ssh-keygen >/dev/null; then
        complain "ssh not started: /usr/sbin/sshd or ssh-keygen is missing (package openssh-server)"
        return 1
    fi
    mkdir -p "$dir/home"
    chmod 700 "$dir"
    if ! keep_key "$dir/host_key" "morvana-demo-host" ||
        ! keep_key "$dir/demo_key" "morvana-demo-client"; then
        complain "ssh not started: ssh-keygen failed"
        return 1
    fi
    cp "$dir/demo_key.pub" "$dir/authorized_keys"
    # A login shell starts in the session's home, as it would on the installation.
    # shellcheck disable=SC2016 # for the session's shell
    [ -f "$dir/home/.profile" ] || echo 'cd "$HOME"' >"$dir/home/.profile"
    cat >"$dir/sshd_config" <<EOF
# Demo SSH server of Morvana (written by peers/demo/services.sh): loopback only.
ListenAddress 127.0.0.1
Port $SSH_PORT
HostKey $dir/host_key
PidFile $dir/sshd.pid
AuthorizedKeysFile $dir/authorized_keys
AllowUsers $user
PermitRootLogin prohibit-password
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
StrictModes no
UsePAM no
UseDNS no
PrintMotd no
X11Forwarding no
AllowTcpForwarding no
# The sessions' home: shells keep their history there, file copy starts there.
SetEnv HOME=$dir/home
Subsystem sftp internal-sftp -d $dir/home
EOF
    # sshd started as root wants its privilege separation directory, which the package's
    # service makes at boot; a machine without that service lacks it.
    if [ "$(id -u)" -eq 0 ] && [ ! -d /run/sshd ]; then
        mkdir -m 0755 /run/sshd
    fi
    if ! /usr/sbin/sshd -t -f "$dir/sshd_config" >"$log" 2>&1; then
        complain "ssh not started: its configuration is refused: $(head -n 1 "$log")"
        return 1
    fi
    setsid /usr/sbin/sshd -D -e -f "$dir/sshd_config" >>"$log" 2>&1 </dev/null &
    record_pid ssh $!
    wait_listen ssh "$SSH_PORT" "$log" || return 1
    say "ssh       127.0.0.1:$SSH_PORT  user $user, key $dir/demo_key, host key $dir/host_key.pub"
    say "          ssh -i $dir/demo_key -p $SSH_PORT $user@127.0.0.1"
}

# ---------------------------------------------------------------------------------------------
# web: the shop's web page, served by Python's http.server from DIR/www.

start_web() {
    local www=$DIR/www log=$DIR/web.log
    port_free web "$WEB_PORT" || return 1
    if ! command -v python3 >/dev/null; then
        complain "web not started: python3 is missing"
        return 1
    fi
    rm -rf "$www"
    mkdir -p "$www"
    cp "$HERE/services/index.html" "$www/index.html"
    setsid python3 -m http.server --bind 127.0.0.1 --directory "$www" "$WEB_PORT" \
        >"$log" 2>&1 </dev/null &
    record_pid web $!
    wait_listen web "$WEB_PORT" "$log" || return 1
    say "web       http://127.0.0.1:$WEB_PORT/"
}

# ---------------------------------------------------------------------------------------------
# vnc: TigerVNC's Xvnc on a free display, shared on 127.0.0.1 only with a fresh password, and
# a terminal window in it so that a viewer shows something.

start_vnc() {
    local dir=$DIR/vnc log=$DIR/vnc/Xvnc.log password display fifo
    port_free vnc "$VNC_PORT" || return 1
    if ! command -v Xvnc >/dev/null || ! command -v vncpasswd >/dev/null; then
        complain "vnc not started: Xvnc or vncpasswd is missing (packages tigervnc-standalone-server, tigervnc-tools)"
        return 1
    fi
    rm -rf "$dir"
    mkdir -p "$dir"
    chmod 700 "$dir"
    password=$(tr -dc 'A-Za-z0-9' </dev/urandom | head -c 8) || true
    if ! printf '%s\n' "$password" | vncpasswd -f >"$dir/passwd" 2>"$log" || [ ! -s "$dir/passwd" ]; then
        complain "vnc not started: vncpasswd failed: $(head -n 1 "$log")"
        return 1
    fi
    chmod 600 "$dir/passwd"
    fifo=$dir/display
    mkfifo "$fifo"
    # -displayfd: the server takes a free display number itself and names it.
    setsid Xvnc -displayfd 3 -geometry 1024x768 -depth 24 -nolisten tcp \
        -rfbport "$VNC_PORT" -localhost -interface 127.0.0.1 -UseIPv6=0 \
        -SecurityTypes VncAuth -rfbauth "$dir/passwd" -desktop "Morvana Demo" \
        3>"$fifo" >"$log" 2>&1 </dev/null &
    record_pid vnc $!
    display=
    read -r -t "$START_SECONDS" display <"$fifo" || true
    rm -f "$fifo"
    wait_listen vnc "$VNC_PORT" "$log" || return 1
    if command -v xterm >/dev/null && [ -n "$display" ]; then
        DISPLAY=:$display setsid xterm -geometry 90x20+40+40 -T "Morvana Demo" \
            -e sh -c 'echo "Morvana Demo: Arbeitsplatz eines Logins, geteilt per VNC."; \
                      echo "Das Fenster endet mit der Demo."; exec sleep 86400' \
            >"$dir/xterm.log" 2>&1 </dev/null &
        record_pid vnc-window $!
    fi
    say "vnc       127.0.0.1:$VNC_PORT  (display :${display:-?}), password $password (file $dir/passwd)"
}

# ---------------------------------------------------------------------------------------------
# database: a private PostgreSQL cluster in DIR/pg, the database of the remote administration
# program: role "remote" (no password; trust for 127.0.0.1 only), database "remote", table
# "filialen".

start_database() {
    local pg=$DIR/pg log=$DIR/pg/postgres.log owner
    port_free database "$PG_PORT" || return 1
    if [ ! -x "$PG_BIN/postgres" ] || [ ! -x "$PG_BIN/initdb" ] || ! command -v psql >/dev/null; then
        complain "database not started: $PG_BIN/postgres, initdb or psql is missing (packages postgresql-15, postgresql-client)"
        return 1
    fi
    mkdir -p "$pg"
    if [ "$(id -u)" -eq 0 ]; then
        chown nobody:nogroup "$pg"
    fi
    chmod 700 "$pg"
    if ! as_db_user test -w "$pg"; then
        complain "database not started: $(as_db_user id -un) cannot write $pg (a folder above it is closed to it)"
        return 1
    fi
    owner=$(stat -c %U "$pg/data" 2>/dev/null) || owner=
    if [ ! -f "$pg/data/PG_VERSION" ] || [ "$owner" != "$(as_db_user id -un)" ]; then
        rm -rf "$pg/data"
        if ! as_db_user "$PG_BIN/initdb" -D "$pg/data" --encoding=UTF8 --locale=C.UTF-8 \
            --auth-local=peer --auth-host=reject >"$pg/initdb.log" 2>&1; then
            complain "database not started: initdb failed: $(tail -n 1 "$pg/initdb.log")"
            return 1
        fi
        # The superuser over the private socket only; the demo role over 127.0.0.1 only.
        # shellcheck disable=SC2016 # $1 is the inner shell's
        as_db_user sh -c 'cat >"$1"' sh "$pg/data/pg_hba.conf" <<'EOF'
# Demo cluster of Morvana (written by peers/demo/services.sh).
# TYPE  DATABASE  USER    ADDRESS        METHOD
local   all       all                    peer
host    remote    remote  127.0.0.1/32   trust
EOF
    fi
    if [ "$(id -u)" -eq 0 ]; then
        setsid setpriv --reuid=nobody --regid=nogroup --clear-groups --reset-env -- \
            "$PG_BIN/postgres" -D "$pg/data" -k "$pg" -c listen_addresses=127.0.0.1 -p "$PG_PORT" \
            -c logging_collector=off >"$log" 2>&1 </dev/null &
    else
        setsid "$PG_BIN/postgres" -D "$pg/data" -k "$pg" -c listen_addresses=127.0.0.1 -p "$PG_PORT" \
            -c logging_collector=off >"$log" 2>&1 </dev/null &
    fi
    record_pid database $!
    wait_listen database "$PG_PORT" "$log" || return 1
    if ! setup_database "$pg" >"$pg/setup.log" 2>&1; then
        complain "database runs, but its demo data could not be made: $(grep -m 1 -i 'error' "$pg/setup.log" || tail -n 1 "$pg/setup.log")"
        return 1
    fi
    say "database  127.0.0.1:$PG_PORT  database remote, user remote, no password (table filialen)"
    say "          psql -h 127.0.0.1 -p $PG_PORT -U remote remote"
}

# setup_database PG: the role, the database and the demo table; safe to repeat.
setup_database() {
    local pg=$1 superuser
    superuser=$(as_db_user id -un)
    as_db_user env PGCLIENTENCODING=UTF8 psql -X -q -v ON_ERROR_STOP=1 -h "$pg" -p "$PG_PORT" \
        -U "$superuser" -d postgres <<'EOF'
SELECT 'CREATE ROLE remote LOGIN'
    WHERE NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'remote') \gexec
SELECT 'CREATE DATABASE remote OWNER remote'
    WHERE NOT EXISTS (SELECT FROM pg_database WHERE datname = 'remote') \gexec
EOF
    as_db_user env PGCLIENTENCODING=UTF8 psql -X -q -v ON_ERROR_STOP=1 -h "$pg" -p "$PG_PORT" \
        -U "$superuser" -d remote <<'EOF'
SET ROLE remote;
CREATE TABLE IF NOT EXISTS filialen (
    nr integer PRIMARY KEY,
    name text NOT NULL,
    version text NOT NULL,
    tunnel boolean NOT NULL DEFAULT false
);
INSERT INTO filialen (nr, name, version, tunnel) VALUES
    (1001, 'Bäckerei Sonnenschein Nord', '2.62.8', false),
    (1002, 'Bäckerei Sonnenschein Süd', '2.62.8', false),
    (1003, 'Café Morgenrot', '2.61.4', true),
    (1004, 'Modehaus Berger', '2.60.1', true),
    (1008, 'Eisdiele Venezia', '2.59.0', true)
ON CONFLICT (nr) DO NOTHING;
EOF
}

stop_database() {
    # SIGINT is PostgreSQL's fast shutdown: it ends the sessions and writes a checkpoint.
    stop_process database INT
}

# ---------------------------------------------------------------------------------------------

cmd_start() {
    local failed=() service
    mkdir -p "$DIR" "$RUN"
    chmod 755 "$DIR" # the database's user (nobody, as root) needs to pass through
    for service in "${SERVICES[@]}"; do
        if running "$service" >/dev/null; then
            complain "$service runs already (pid $(running "$service")); not started again"
            continue
        fi
        "start_$service" || failed+=("$service")
    done
    if [ ${#failed[@]} -gt 0 ]; then
        complain "failed: ${failed[*]} (see above); the other services run"
        return 1
    fi
}

cmd_stop() {
    [ -d "$RUN" ] || return 0
    stop_database
    stop_process vnc-window
    stop_process vnc
    stop_process web
    stop_process ssh
}

cmd_status() {
    local line name port pid state
    for line in "ssh $SSH_PORT" "web $WEB_PORT" "vnc $VNC_PORT" "database $PG_PORT"; do
        read -r name port <<<"$line"
        if pid=$(running "$name"); then
            state="running (pid $pid)"
        else
            state="not running"
        fi
        if listening "$port"; then
            state="$state, listening"
        else
            state="$state, not listening"
        fi
        printf '%-9s 127.0.0.1:%-6s %s\n' "$name" "$port" "$state"
    done
}

[ $# -ge 2 ] || usage
[ -n "$2" ] || usage
SERVICES=("${@:3}")
[ ${#SERVICES[@]} -gt 0 ] || SERVICES=(ssh web vnc database)
for service in "${SERVICES[@]}"; do
    case "$service" in
    ssh | web | vnc | database) ;;
    *) usage ;;
    esac
done
if [ "$1" = start ]; then
    mkdir -p "$2" || {
        complain "cannot make the services' folder $2"
        exit 1
    }
fi
if [ -d "$2" ]; then
    DIR=$(cd "$2" && pwd)
else
    DIR=$2 # nothing was started there
fi
RUN=$DIR/run

case "$1" in
start) cmd_start ;;
stop) cmd_stop ;;
status) cmd_status ;;
*) usage ;;
esac
