#!/usr/bin/env bash
# The main job on a fresh machine: installs what is needed, builds the programs, starts a private
# PostgreSQL cluster with the reference OC database, writes a Connection.ini with encrypted
# credentials, runs both services until each has connected and started its workers, then loads
# demo data and runs one export cycle (exportsvc --once), inspects the packages it made, shows
# the journals and ends with a summary of where everything is.
# The demo's files live under ./demo (made anew on every run). The database cluster lives in a
# temporary folder that the server's user can reach (a home folder such as /root may not be),
# and is stopped and removed at the end, on a failure and on Ctrl-C.
cd "$(dirname "$0")/.."
. scripts/steps.sh
root=$(pwd)
demo=$root/demo
bin=$root/build/bin

step "install Debian packages"
scripts/install-deps.sh

step "build the programs"
scripts/build.sh exportsvc importsvc zunctl

step "prepare ./demo"
# A run that was killed outright may have left its cluster running.
if [ -f "$demo/cluster-folder" ]; then
  old_cluster=$(cat "$demo/cluster-folder")
  case "$old_cluster" in
    */zun-demo-pg.*) scripts/pgcluster.sh stop "$old_cluster"; rm -rf "$old_cluster" ;;
  esac
fi
rm -rf "$demo"
mkdir -p "$demo/data"  # the services create only the last level of their exchange folders

step "start a private PostgreSQL cluster"
cluster=$(mktemp -d "${TMPDIR:-/tmp}/zun-demo-pg.XXXXXX")
echo "$cluster" >"$demo/cluster-folder"
at_exit 'rm -rf "$cluster" "$demo/cluster-folder"'
at_exit '"$root/scripts/pgcluster.sh" stop "$cluster"'
pg_env=$(scripts/pgcluster.sh start "$cluster")
eval "$pg_env"
echo "cluster in $cluster, listening on 127.0.0.1:$PGPORT (stopped and removed at the end)"

step "create the services' login and load the reference OC database"
# The services log in as their own role over TCP with a password, as they would at a site.
app_password=$(openssl rand -hex 12)
psql -qX -v ON_ERROR_STOP=1 -v pw="$app_password" <<'SQL'
SELECT format('CREATE ROLE zun LOGIN PASSWORD %L', :'pw') \gexec
CREATE DATABASE zun OWNER zun;
SQL
PGDATABASE=zun ZUN_DEMO_DIR="$demo/data" ZUN_APP_ROLE=zun db/load.sh >"$demo/load.log" 2>&1 \
  || { cat "$demo/load.log" >&2; exit 1; }

step "write demo/Connection.ini"
user_hex=$("$bin/zunctl" encrypt-credential zun)
password_hex=$("$bin/zunctl" encrypt-credential "$app_password")
# The settings file holds the login and the key folder private keys: owner-only from the start.
(
  umask 077
  mkdir "$demo/keys"
  cat >"$demo/Connection.ini" <<INI
[CONNECTION_OC]
Server=127.0.0.1:$PGPORT/zun
OraHome=0
Scheme=zun
UserName=$user_hex
Password=$password_hex

[LOG]
LogOutPath=$demo/log
LogInPath=$demo/log
ExtendedLog=1

[SECURITY]
KeyDir=$demo/keys
INI
)

step "run exportsvc and importsvc until both have started their workers"
service_pids=()
stop_services() {
  local pid
  for pid in "${service_pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${service_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  service_pids=()
}
at_exit stop_services
"$bin/exportsvc" --config "$demo/Connection.ini" & service_pids+=($!)
"$bin/importsvc" --config "$demo/Connection.ini" & service_pids+=($!)
started() {  # journal name, the line its workers write once they run
  local file
  for file in "$demo"/log/"$1"_*.log; do
    [ -f "$file" ] && grep -q "Connection: ok" "$file" && grep -q "$2" "$file" && return 0
  done
  return 1
}
for ((tenths = 0; tenths < 600; tenths++)); do
  if started ExportSvc "Run after start = " && started ImportSvc "Start permitted"; then break; fi
  for pid in "${service_pids[@]}"; do
    kill -0 "$pid" 2>/dev/null || { echo "a service ended on its own; see its journal in $demo/log" >&2; exit 1; }
  done
  sleep 0.1
done
if ! started ExportSvc "Run after start = " || ! started ImportSvc "Start permitted"; then
  echo "the services did not start their workers within 60 s; see the journals in $demo/log" >&2
  exit 1
fi
stop_services
echo "both services connected, started their workers and stopped on SIGTERM"

step "one export cycle with demo data: exportsvc --once"
psql -qX -d zun -c "SELECT zun_demo.generate(1)" >/dev/null
touch "$demo/once.marker"
"$bin/exportsvc" --config "$demo/Connection.ini" --once
sharing=$(psql -qAtX -d zun -c "SELECT param_value FROM zun.zun_params WHERE param_name = 'FolderSharing'")
echo "packages in the sharing folder $sharing:"
ls -l "$sharing"

step "inspect the packages of the cycle"
# The cycle's new package and the packages of the demo history it sent again.
packages=()
while IFS= read -r package; do packages+=("$package"); done \
  < <(find "$sharing" -maxdepth 1 -name 'ZUNOCExport_*' -newer "$demo/once.marker" | sort)
((${#packages[@]})) || { echo "the cycle left no package in $sharing" >&2; exit 1; }
# The package registered last is the cycle's new one; the others are the history sent again.
new_id=$(psql -qAtX -d zun -c "SELECT package_id FROM zun.packages ORDER BY entered_at DESC LIMIT 1")
made=""
for package in "${packages[@]}"; do
  echo "-- zunctl inspect $package"
  inspected=$("$bin/zunctl" --config "$demo/Connection.ini" inspect "$package")
  echo "$inspected"
  if grep -qxF "package id: $new_id" <<<"$inspected"; then made=$package; fi
done
[ -n "$made" ] || { echo "no package of the cycle carries the new package id $new_id" >&2; exit 1; }

step "journals and status rows of the services"
for f in "$demo"/log/*.log; do
  echo "-- $f"
  cat "$f"
done
echo "-- status rows (zun.service_log)"
psql -X -d zun -c "SELECT * FROM zun.service_log ORDER BY 1"

q() { printf '%q' "$1"; }
cat <<SUMMARY

== Summary
What ran: a private PostgreSQL $(psql -qAtX -c 'SHOW server_version' | cut -d' ' -f1) with the reference OC database;
  exportsvc and importsvc as services until they had connected and started their workers;
  one export cycle (exportsvc --once): a new package of the changed data, and $((${#packages[@]} - 1))
  package(s) of the history sent again, all in the sharing folder.
Where things are:
  settings file   $demo/Connection.ini  (owner-only; credentials encrypted with zunctl encrypt-credential)
  journals        $demo/log/
  packages        $sharing/
  key folder      $demo/keys/
Look into the new package:
  $(q "$bin/zunctl") --config $(q "$demo/Connection.ini") inspect $(q "$made")
Run a service for real: write /etc/zun-exchange/Connection.ini for your OC database (README.md), then
  $(q "$bin/exportsvc") --config /etc/zun-exchange/Connection.ini --once      # checks and one cycle
  $(q "$bin/exportsvc") --config /etc/zun-exchange/Connection.ini INSTALL     # systemd unit srvExportSvc
  systemctl enable --now srvExportSvc   (importsvc likewise: unit srvImportSvc)
The demo's database cluster is stopped and removed now; run scripts/demo.sh again to repeat.
SUMMARY
