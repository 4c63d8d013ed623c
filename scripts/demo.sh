#!/usr/bin/env bash
# The main job on a fresh machine: installs what is needed, builds, starts a private PostgreSQL
# cluster with the reference OC database, writes a Connection.ini with encrypted credentials,
# runs both services for a few seconds in the foreground, then loads demo data and runs one
# export cycle (exportsvc --once), lists the packages it made and shows their journals.
# Everything lives under ./demo (removed and made anew on every run).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
scripts/install-deps.sh
scripts/build.sh

demo=$root/demo
[ -d "$demo/pg" ] && scripts/pgcluster.sh stop "$demo/pg" || true
rm -rf "$demo"
mkdir -p "$demo"
chmod 755 "$demo"
trap 'scripts/pgcluster.sh stop "$demo/pg"' EXIT
eval "$(scripts/pgcluster.sh start "$demo/pg")"

# The services log in as their own role over TCP with a password, as they would at a site.
app_password=$(openssl rand -hex 12)
psql -qX -v ON_ERROR_STOP=1 -v pw="$app_password" <<'SQL'
SELECT format('CREATE ROLE zun LOGIN PASSWORD %L', :'pw') \gexec
CREATE DATABASE zun OWNER zun;
SQL
PGDATABASE=zun ZUN_DEMO_DIR="$demo/data" ZUN_APP_ROLE=zun db/load.sh >"$demo/load.log"

bin=$root/build/bin
cat >"$demo/Connection.ini" <<INI
[CONNECTION_OC]
Server=127.0.0.1:$PGPORT/zun
OraHome=0
Scheme=zun
UserName=$("$bin/zunctl" encrypt-credential zun)
Password=$("$bin/zunctl" encrypt-credential "$app_password")

[LOG]
LogOutPath=$demo/log
LogInPath=$demo/log
ExtendedLog=1

[SECURITY]
KeyDir=$demo/keys
INI
chmod 600 "$demo/Connection.ini"

# The services create only the last level of their exchange folders.
mkdir -p "$demo/data"

echo "== starting exportsvc and importsvc for 6 seconds"
"$bin/exportsvc" --config "$demo/Connection.ini" & export_pid=$!
"$bin/importsvc" --config "$demo/Connection.ini" & import_pid=$!
sleep 6
kill -TERM "$export_pid" "$import_pid"
wait "$export_pid" "$import_pid"

echo "== demo data, then one export cycle: exportsvc --once"
psql -qX -d zun -c "SELECT zun_demo.generate(1)" >/dev/null
touch "$demo/once.marker"
once_status=0
"$bin/exportsvc" --config "$demo/Connection.ini" --once || once_status=$?
echo "exportsvc --once exit code: $once_status"
sharing=$(psql -qAtX -d zun -c "SELECT param_value FROM zun.zun_params WHERE param_name = 'FolderSharing'")
echo "== packages in the sharing folder $sharing"
ls -l "$sharing"
# The cycle's new package and the packages of the demo history it sent again.
find "$sharing" -maxdepth 1 -name 'ZUNOCExport_*' -newer "$demo/once.marker" | sort | while read -r package; do
  echo "== zunctl inspect $package"
  "$bin/zunctl" --config "$demo/Connection.ini" inspect "$package" || true
done

for f in "$demo"/log/*.log; do
  echo "== $f"
  cat "$f"
done
echo "== status rows written by the services"
psql -X -d zun -c "SELECT * FROM zun.service_log ORDER BY 1" || true
