#!/usr/bin/env bash
# Loads the reference OC database: every db/sql/*.sql file, in lexical order, in one
# transaction, into the database named by the libpq environment (PGHOST, PGPORT, PGUSER,
# PGDATABASE, ...). Safe to run again: objects are created or replaced, and seed rows are added
# only when missing, so parameters an operator has changed are kept.
#
# usage: db/load.sh [--demo-dir DIR] [--computer-name NAME] [--app-role ROLE]
#   --demo-dir DIR        folder under which the exchange folders of the seeded parameters lie
#                         (default: $ZUN_DEMO_DIR or /tmp/zun-demo)
#   --computer-name NAME  computer the services may run on (default: this machine's name)
#   --app-role ROLE       existing role that the services log in as; it gets their rights
#                         (default: $ZUN_APP_ROLE; none when empty)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

demo_dir=${ZUN_DEMO_DIR:-/tmp/zun-demo}
computer_name=$(hostname)
app_role=${ZUN_APP_ROLE:-}

usage() { sed -n '2,13s/^# \{0,1\}//p' "$0"; }
while (($#)); do
  case "$1" in
    --demo-dir) demo_dir=${2:?--demo-dir needs a folder}; shift 2 ;;
    --computer-name) computer_name=${2:?--computer-name needs a name}; shift 2 ;;
    --app-role) app_role=${2:?--app-role needs a role}; shift 2 ;;
    -h|--help) usage; exit 0 ;;
    *) echo "load.sh: unknown argument '$1'" >&2; usage >&2; exit 2 ;;
  esac
done

# Lexical order independent of the caller's locale.
export LC_ALL=C
files=("$here"/sql/*.sql)
[ -e "${files[0]}" ] || { echo "load.sh: no SQL files in $here/sql" >&2; exit 1; }

args=(-X -q --no-psqlrc -v ON_ERROR_STOP=1 --single-transaction
      -v demo_dir="$demo_dir" -v computer_name="$computer_name")
[ -n "$app_role" ] && args+=(-v app_role="$app_role")
for f in "${files[@]}"; do args+=(-f "$f"); done

PGOPTIONS="${PGOPTIONS:-} -c client_min_messages=warning" psql "${args[@]}"
echo "load.sh: loaded ${#files[@]} files into database ${PGDATABASE:-(default)}" >&2
