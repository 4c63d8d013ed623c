#!/usr/bin/env bash
# Private PostgreSQL cluster for the demo, the tests and the benchmarks.
#   pgcluster.sh start DIR   initialise (once) and start a cluster in DIR; prints the libpq
#                            environment to use: PGHOST PGPORT PGUSER PGDATABASE (capture it
#                            with env=$(pgcluster.sh start DIR) and eval "$env", so that a
#                            failed start is not lost)
#   pgcluster.sh stop DIR    stop it
#   pgcluster.sh env DIR     print the environment of a running cluster again
# The server listens on a Unix socket in DIR and on 127.0.0.1 only, on a free high port.
# initdb and pg_ctl refuse to run as root, so as root they run as the postgres system user, which
# must be able to reach DIR: a folder under a private home (such as /root) will not do.
set -euo pipefail
cmd=${1:?usage: pgcluster.sh start|stop|env DIR}
dir=${2:?usage: pgcluster.sh start|stop|env DIR}
bindir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
[ -x "$bindir/initdb" ] || { echo "pgcluster: PostgreSQL server binaries not found (install postgresql)" >&2; exit 1; }

if [ "$(id -u)" = 0 ]; then server_user=postgres; else server_user=$(id -un); fi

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
  # Quoted for eval: the folder may hold spaces or other shell characters.
  printf 'export PGHOST=%q PGPORT=%q PGUSER=postgres PGDATABASE=postgres\n' "$dir/sock" "$port"
}

unreachable() {
  echo "pgcluster: the server's user $server_user $1; choose a cluster folder it can reach (for example under /tmp)" >&2
  exit 1
}

# The server's user must be able to enter every folder on the way to DIR (DIR itself is handed to
# it below); checked before anything is created, so a refused start leaves nothing behind.
check_path() {
  local path=$1 prefix="" part
  local -a parts
  IFS=/ read -r -a parts <<<"$(dirname "$path")"
  for part in "${parts[@]}"; do
    [ -n "$part" ] || continue
    prefix+="/$part"
    [ -e "$prefix" ] || return 0
    [ -d "$prefix" ] || { echo "pgcluster: $prefix is not a folder; choose another cluster folder" >&2; exit 1; }
    as_pg test -x "$prefix" || unreachable "cannot enter $prefix (needed to reach $path)"
  done
}

case "$cmd" in
  start)
    case "$dir" in /*) ;; *) dir=$PWD/$dir ;; esac
    check_path "$dir"
    # Folders made here must stay enterable by the server's user whatever the caller's umask.
    (umask 022 && mkdir -p "$dir") || { echo "pgcluster: cannot create $dir" >&2; exit 1; }
    dir=$(cd "$dir" && pwd -P)
    if [ "$(id -u)" = 0 ]; then chown postgres: "$dir"; fi
    as_pg test -w "$dir" -a -x "$dir" || unreachable "cannot write into $dir"
    if [ ! -f "$dir/data/PG_VERSION" ]; then
      as_pg mkdir -p -m 0700 "$dir/data"
      as_pg mkdir -p "$dir/sock"
      as_pg "$bindir/initdb" -D "$dir/data" -U postgres --auth-local=trust --auth-host=scram-sha-256 -E UTF8 --locale=C.UTF-8 >"$dir/initdb.log" 2>&1 \
        || { cat "$dir/initdb.log" >&2; exit 1; }
      cat >>"$dir/data/postgresql.conf" <<CONF
listen_addresses = '127.0.0.1'
unix_socket_directories = '${dir//\'/\'\'}/sock'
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
    if [ "$(id -u)" = 0 ]; then chown postgres: "$dir/port"; fi
    if ! as_pg "$bindir/pg_ctl" -D "$dir/data" -l "$dir/server.log" -o "-p $(cat "$dir/port")" -w -t 30 start >/dev/null; then
      cat "$dir/server.log" >&2
      # A server that is still starting after the wait must not outlive the failed start.
      as_pg "$bindir/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
      echo "pgcluster: the server in $dir did not start (its log is above)" >&2
      exit 1
    fi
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
