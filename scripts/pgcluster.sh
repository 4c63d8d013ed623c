#!/usr/bin/env bash
# Private PostgreSQL cluster for the demo, the tests and the benchmarks.
#   pgcluster.sh start DIR   initialise (once) and start a cluster in DIR; prints the libpq
#                            environment to use (eval it): PGHOST PGPORT PGUSER PGDATABASE
#   pgcluster.sh stop DIR    stop it
#   pgcluster.sh env DIR     print the environment of a running cluster again
# The server listens on a Unix socket in DIR and on 127.0.0.1 only, on a free high port.
# initdb and pg_ctl refuse to run as root, so they run as the postgres system user.
set -euo pipefail
cmd=${1:?usage: pgcluster.sh start|stop|env DIR}
dir=${2:?usage: pgcluster.sh start|stop|env DIR}
bindir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
[ -x "$bindir/initdb" ] || { echo "pgcluster: PostgreSQL server binaries not found (install postgresql)" >&2; exit 1; }

as_pg() {
  if [ "$(id -u)" = 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

free_port() {
  python3 - <<'PY'
import socket
s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()
PY
}

print_env() {
  local port
  # The running server's own record of its port is the truth; the port file is only the plan.
  port=$(sed -n 4p "$dir/data/postmaster.pid" 2>/dev/null || true)
  [ -n "$port" ] || port=$(cat "$dir/port")
  echo "export PGHOST=$dir/sock PGPORT=$port PGUSER=postgres PGDATABASE=postgres"
}

case "$cmd" in
  start)
    mkdir -p "$dir"
    dir=$(cd "$dir" && pwd)
    [ "$(id -u)" = 0 ] && chown postgres: "$dir"
    if [ ! -f "$dir/data/PG_VERSION" ]; then
      as_pg mkdir -p "$dir/data" "$dir/sock"
      as_pg "$bindir/initdb" -D "$dir/data" -U postgres --auth-local=trust --auth-host=scram-sha-256 -E UTF8 --locale=C.UTF-8 >"$dir/initdb.log" 2>&1 \
        || { cat "$dir/initdb.log" >&2; exit 1; }
      cat >>"$dir/data/postgresql.conf" <<CONF
listen_addresses = '127.0.0.1'
unix_socket_directories = '$dir/sock'
fsync = off
synchronous_commit = off
full_page_writes = off
shared_buffers = 128MB
max_connections = 200
log_min_messages = warning
CONF
    fi
    # Already running (a second start of the same folder): just say where it is.
    if [ -f "$dir/data/postmaster.pid" ] && as_pg "$bindir/pg_ctl" -D "$dir/data" status >/dev/null 2>&1; then
      print_env
      exit 0
    fi
    free_port >"$dir/port"
    [ "$(id -u)" = 0 ] && chown postgres: "$dir/port"
    as_pg "$bindir/pg_ctl" -D "$dir/data" -l "$dir/server.log" -o "-p $(cat "$dir/port")" -w -t 30 start >/dev/null \
      || { cat "$dir/server.log" >&2; exit 1; }
    print_env
    ;;
  stop)
    [ -d "$dir/data" ] && as_pg "$bindir/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null 2>&1 || true
    ;;
  env)
    print_env
    ;;
  *)
    echo "usage: pgcluster.sh start|stop|env DIR" >&2; exit 2 ;;
esac
