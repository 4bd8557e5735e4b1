#!/usr/bin/env bash
# Starts or stops the servers the tests need, on 127.0.0.1: Firebird (3050) and FTP (2121).
#   tools/services.sh start RUNDIR   prints the environment to export
#   tools/services.sh stop RUNDIR
set -euo pipefail
cmd=${1:?start|stop}
RUNDIR=${2:?run folder}
mkdir -p "$RUNDIR"
FB_PASSWORD=${QUILLON_TEST_FB_PASSWORD:-masterkey}

port_open() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

stop_pid() {
  local f=$1
  [ -f "$f" ] || return 0
  local p; p=$(cat "$f")
  kill -TERM "$p" 2>/dev/null || true
  for _ in $(seq 50); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$p" 2>/dev/null || true
  rm -f "$f"
}

# A server we did not start (a system service) may not know our SYSDBA password: stop it then.
server_accepts_password() {
  local probe="$RUNDIR/probe-$$.fdb"
  rm -f "$probe"
  printf "CREATE DATABASE '127.0.0.1/3050:%s' USER 'SYSDBA' PASSWORD '%s';\nDROP DATABASE;\n" "$probe" "$FB_PASSWORD" \
    | isql-fb -q >/dev/null 2>&1
}

case "$cmd" in
start)
  if port_open 3050 && [ ! -f "$RUNDIR/fb.pid" ] && ! server_accepts_password; then
    echo "A Firebird server is already running with another SYSDBA password; stopping it for the tests." >&2
    service firebird3.0 stop >/dev/null 2>&1 || pkill -f '/usr/sbin/(firebird|fbguard)' || true
    for _ in $(seq 50); do port_open 3050 || break; sleep 0.1; done
  fi
  if ! port_open 3050; then
    # A running server locks its security database, so the password is set before it starts.
    printf "CREATE OR ALTER USER SYSDBA PASSWORD '%s' USING PLUGIN Srp;\nCOMMIT;\n" "$FB_PASSWORD" \
      | isql-fb -q -user SYSDBA /var/lib/firebird/3.0/system/security3.fdb >"$RUNDIR/fb-user.out" 2>&1 || true
    /usr/sbin/firebird >"$RUNDIR/fb.out" 2>&1 &
    echo $! >"$RUNDIR/fb.pid"
    for _ in $(seq 100); do port_open 3050 && break; sleep 0.1; done
  fi
  port_open 3050 || { echo "Firebird server did not start:" >&2; cat "$RUNDIR/fb.out" >&2; exit 1; }
  if ! port_open 2121; then
    mkdir -p "$RUNDIR/ftproot"
    /usr/bin/python3 -m pyftpdlib -i 127.0.0.1 -p 2121 -w -d "$RUNDIR/ftproot" -u teste -P teste -r 30000-30100 \
      >"$RUNDIR/ftpd.log" 2>&1 &
    echo $! >"$RUNDIR/ftpd.pid"
    for _ in $(seq 50); do port_open 2121 && break; sleep 0.1; done
  fi
  echo "export QUILLON_TEST_FB_SERVER=127.0.0.1/3050"
  echo "export QUILLON_TEST_FB_PASSWORD=$FB_PASSWORD"
  echo "export QUILLON_TEST_FTP=127.0.0.1:2121"
  echo "export QUILLON_TEST_FTP_ROOT=$RUNDIR/ftproot"
  ;;
stop)
  stop_pid "$RUNDIR/ftpd.pid"
  stop_pid "$RUNDIR/fb.pid"
  ;;
esac
