#!/usr/bin/env bash
# Soak with faults: both services run as daemons against a private PostgreSQL and the test mail
# servers, a web side of the test's own sends request packages and answers every export package
# with a confirmation, and faults strike on a schedule drawn from the seed. At the end a ledger
# shows that nothing was lost, applied twice or left behind, and that the services did not grow.
#
# usage: scripts/soak.sh [--minutes N] [--seed S] [--keep]
#   --minutes N   minutes of traffic with faults (default 10); the catch-up comes on top
#   --seed S      the seed of the schedule (default: $ZUN_SOAK_SEED, else a random one, printed
#                 first); the same seed gives the same faults, packages and choices in the same order
#   --keep        keep the soak's folder (journals, exchange folders) also after a pass
# Needs root: the mail servers switch users, the services run as the unprivileged user
# "nobody" (so that a folder made unreadable stays unreadable to them) and the import folder is
# a small file system of its own. Without root it exits with 77 (skipped).
# Exits 0 when the ledger holds, 1 on any loss, double, leftover, leak or unexpected journal line.
# With ZUN_BIN_DIR set (CTest) the programs there are used; otherwise it installs and builds.
# ZUN_SOAK_SKIP=slow,resend,decoy,FAULT... leaves those out, to look past a known defect.
cd "$(dirname "$0")/.."
. scripts/steps.sh
root=$(pwd)

usage() { sed -n '2,19s/^# \{0,1\}//p' "$0"; }
minutes=10
seed=${ZUN_SOAK_SEED:-}
keep=""
while (($#)); do
  case "$1" in
    --minutes) minutes=${2:?--minutes needs a number}; shift 2 ;;
    --seed) seed=${2:?--seed needs a number}; shift 2 ;;
    --keep) keep=1; shift ;;
    -h|--help) usage; exit 0 ;;
    *) echo "soak: unknown argument '$1'" >&2; usage >&2; exit 2 ;;
  esac
done
[[ "$minutes" =~ ^[1-9][0-9]{0,3}$ ]] || { echo "soak: --minutes must be a whole number from 1 to 9999" >&2; exit 2; }
[ -n "$seed" ] || seed=$(( (RANDOM << 15 | RANDOM) ))
[[ "$seed" =~ ^[0-9]{1,9}$ ]] || { echo "soak: --seed must be a whole number below 10^9" >&2; exit 2; }
echo "soak seed: $seed (scripts/soak.sh --minutes $minutes --seed $seed repeats this run)"

if [ "$(id -u)" != 0 ]; then
  echo "soak: skipped, needs root (mail servers, an unprivileged service user, a small file system)" >&2
  exit 77
fi

if [ -n "${ZUN_BIN_DIR:-}" ]; then
  bin=$ZUN_BIN_DIR
else
  step "install Debian packages"
  scripts/install-deps.sh
  step "build the programs"
  scripts/build.sh exportsvc importsvc zunctl
  bin=$root/build/bin
fi
for program in exportsvc importsvc zunctl; do
  [ -x "$bin/$program" ] || { echo "soak: $bin/$program is missing" >&2; exit 1; }
done

step "prepare the soak's folder"
# Under /tmp: the database server's and the services' users must reach it.
work=$(mktemp -d /tmp/zun-soak.XXXXXX)
chmod 755 "$work"
echo "soak folder: $work"
cleanup() {
  umount "$work/world/import" 2>/dev/null || true
  if [ -n "$keep" ] || [ -e "$work/failed" ]; then
    [ -n "$keep" ] || rm -rf "$work/pg/data"  # --keep keeps the database too (pgcluster.sh start it)
    echo "soak: journals and exchange folders kept in $work/world (the ledger in $work/soak.log)"
  else
    rm -rf "$work"
  fi
}
at_exit cleanup

step "start a private PostgreSQL cluster"
at_exit '"$root/scripts/pgcluster.sh" stop "$work/pg"'
pg_env=$(scripts/pgcluster.sh start "$work/pg")
eval "$pg_env"
# The test cluster trades durability for speed; the soak crashes its server on purpose, and a
# commit acknowledged before its WAL was written would vanish with the crash (a loss the
# services cannot see), so here every commit is durable as on a production server.
psql -X -q -v ON_ERROR_STOP=1 -c "ALTER SYSTEM SET synchronous_commit = on" -c "ALTER SYSTEM SET fsync = on" \
  -c "ALTER SYSTEM SET full_page_writes = on" -c "SELECT pg_reload_conf()" >/dev/null

step "load the reference OC database"
app_password=$(openssl rand -hex 12)
psql -qX -v ON_ERROR_STOP=1 -v pw="$app_password" <<'SQL'
SELECT format('CREATE ROLE zun LOGIN PASSWORD %L', :'pw') \gexec
CREATE DATABASE zun OWNER zun;
SQL
PGDATABASE=zun ZUN_DEMO_DIR="$work/world" ZUN_APP_ROLE=zun db/load.sh >"$work/load.log" 2>&1 \
  || { cat "$work/load.log" >&2; exit 1; }

step "start the test mail servers"
at_exit '"$root/scripts/mailservers.sh" stop "$work/mail" >/dev/null 2>&1'
mail_env=$(scripts/mailservers.sh start "$work/mail")
eval "$mail_env"

step "soak for $minutes minute(s), then the ledger"
export PGDATABASE=zun
rc=0
python3 scripts/soak.py --work "$work" --bin "$bin" --minutes "$minutes" --seed "$seed" \
  --pg-dir "$work/pg" --mail-dir "$work/mail" --app-password "$app_password" || rc=$?
if ((rc != 0)); then
  touch "$work/failed"
  echo "soak: failed (seed $seed); replay with: scripts/soak.sh --minutes $minutes --seed $seed" >&2
fi
exit "$rc"
