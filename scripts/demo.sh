#!/usr/bin/env bash
# The main job on a fresh machine: installs what is needed, builds the programs, starts a private
# PostgreSQL cluster with the reference OC database, writes a Connection.ini with encrypted
# credentials, runs both services until each has connected and started its workers, then loads
# demo data and runs one export cycle (exportsvc --once), inspects the packages it made, shows
# the journals and ends with a summary of where everything is.
# The demo's files live under ./demo (made anew on every run). The database cluster lives in a
# temporary folder that the server's user can reach (a home folder such as /root may not be),
# and is stopped and removed at the end, on a failure and on Ctrl-C.
#   scripts/demo.sh --odbc   the same with the services reaching the database through ODBC
#                            (the PostgreSQL ODBC driver; Server=odbc:... in Connection.ini)
cd "$(dirname "$0")/.."
. scripts/steps.sh
server_setting() { echo "127.0.0.1:$PGPORT/zun"; }
if [ "${1:-}" = --odbc ]; then
  server_setting() {
    echo "odbc:DRIVER={PostgreSQL Unicode};Servername=127.0.0.1;Port=$PGPORT;Database=zun;Protocol=7.4-0;UseDeclareFetch=1;Fetch=1000"
  }
fi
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
Server=$(server_setting)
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
  if started ExportSvc "Run after start = " && started ImportSvc "Set DecimalSeparator: "; then break; fi
  for pid in "${service_pids[@]}"; do
    kill -0 "$pid" 2>/dev/null || { echo "a service ended on its own; see its journal in $demo/log" >&2; exit 1; }
  done
  sleep 0.1
done
if ! started ExportSvc "Run after start = " || ! started ImportSvc "Set DecimalSeparator: "; then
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

step "import round: a web-side RECHARGE request taken by importsvc --once"
param() { psql -qAtX -d zun -c "SELECT param_value FROM zun.zun_params WHERE param_name = '$1'"; }
import_folder=$(param CFolderOCImport)
sharing_in=$(param FolderSharingOCIn)
read -r emitent filial < <(psql -qAtX -F ' ' -d zun -c "SELECT id_emitent, id_filial FROM zun.v_zun_emitent_params")
# A card of the demo data with a purse, and its client: what a web user would top up.
read -r client client_type card service < <(psql -qAtX -F ' ' -d zun -c "
  SELECT c.id, c.client_type, k.graph_num, p.service_id FROM zun.clients c
  JOIN zun.cards_oc k ON k.client_id = c.id JOIN zun.purses p ON p.card_id = k.id
  WHERE k.state = 0 ORDER BY c.id, k.graph_num LIMIT 1")
recharge_spec() {  # request id; a web-side package with one recharge of the demo card
  cat <<JSON
{"sections": [{"name": "RECHARGE_LIST", "records": [{"Id": $1, "ClientId": $client, "ClientType": $client_type,
  "CardNumber": "$card", "Amount": "250.00", "ServiceId": $service, "DateCreate": "2026-12-10T09:00:00Z"}]}]}
JSON
}
recharge_spec 9001 >"$demo/recharge.json"
"$bin/zunctl" --config "$demo/Connection.ini" make-package "$demo/recharge.json" "$demo/made" --emitent "$emitent" --filial "$filial"
inbound=$(cd "$demo/made" && ls ZUNWebExport_*)
mv "$demo/made/$inbound" "$sharing_in/"
echo "put $inbound into the import sharing folder $sharing_in"
"$bin/importsvc" --config "$demo/Connection.ini" --once
[ -f "$import_folder/Back/$inbound" ] || { echo "importsvc did not take $inbound" >&2; exit 1; }
psql -X -d zun -c "SELECT package_id, state, receipt_count FROM zun.inbound_packages" \
  -c "SELECT request_id, request_state_id, cancel_cause_id FROM zun.recharge_requests WHERE request_id = 9001"

step "the next export package carries the request's result and the package confirmation"
touch "$demo/round.marker"
"$bin/exportsvc" --config "$demo/Connection.ini" --once
answer=$(find "$sharing" -maxdepth 1 -name 'ZUNOCExport_*' -newer "$demo/round.marker" | sort | tail -n 1)
[ -n "$answer" ] || { echo "the export after the import left no package in $sharing" >&2; exit 1; }
echo "-- zunctl inspect $answer"
inspected=$("$bin/zunctl" --config "$demo/Connection.ini" inspect "$answer")
echo "$inspected"
for section in DR_STATE PACKAGE_CONFIRM; do
  grep -q "$section" <<<"$inspected" || { echo "no $section section in $answer" >&2; exit 1; }
done

step "start the test mail servers (Exim, Dovecot on 127.0.0.1)"
mail_dir=$(mktemp -d "${TMPDIR:-/tmp}/zun-demo-mail.XXXXXX")
chmod 755 "$mail_dir"
at_exit 'rm -rf "$mail_dir"'
at_exit '"$root/scripts/mailservers.sh" stop "$mail_dir/servers" >/dev/null 2>&1'
mail_env=$(scripts/mailservers.sh start "$mail_dir/servers")
eval "$mail_env"
echo "SMTP over TLS on port $ZUN_SMTPS_PORT, POP3 over TLS on port $ZUN_POP3S_PORT, mailbox $ZUN_MAIL_USER"

step "switch the exchange to mail"
printf '\n[MAIL]\nCAFile=%s\n' "$ZUN_MAIL_CA" >>"$demo/Connection.ini"
zunctl_set() { "$bin/zunctl" --config "$demo/Connection.ini" param set "$@"; }
zunctl_set TypeChange 1
zunctl_set SMTPServer "$ZUN_MAIL_HOST"
zunctl_set SMTPPort "$ZUN_SMTPS_PORT"
zunctl_set SMTPSsl 1
zunctl_set SMTPUseAuthentication 1
zunctl_set SMTPSender oc@localhost
zunctl_set SMTPGet "$ZUN_MAIL_USER@localhost"
zunctl_set Pop3EnableOCIn 1
zunctl_set POP3Server "$ZUN_MAIL_HOST"
zunctl_set POP3Port "$ZUN_POP3S_PORT"
zunctl_set POP3Ssl 1
for key in SMTPLogin POP3Login; do zunctl_set "$key" "$ZUN_MAIL_USER"; done
# Passwords through standard input: a command line is visible to other users.
for key in SMTPPass POP3Pass; do zunctl_set "$key" - <<<"$ZUN_MAIL_PASSWORD"; done
"$bin/zunctl" --config "$demo/Connection.ini" param list | grep -E '^(TypeChange|SMTP|POP3|Pop3)'

mail_letters() { find "$ZUN_MAILDIR/new" "$ZUN_MAILDIR/cur" -type f 2>/dev/null | wc -l; }
await_letters() {  # count; Exim delivers just after it accepted the letter
  local tenths
  for ((tenths = 0; tenths < 100; tenths++)); do
    (($(mail_letters) >= $1)) && return 0
    sleep 0.1
  done
  echo "the mailbox did not reach $1 letter(s)" >&2
  return 1
}

step "mail round: exportsvc --once mails a package letter"
"$bin/exportsvc" --config "$demo/Connection.ini" --once
await_letters 1
echo "letters in the mailbox: $(mail_letters)"
grep -h -m1 '^Subject:' "$ZUN_MAILDIR"/new/* "$ZUN_MAILDIR"/cur/* 2>/dev/null || true

step "mail round: importsvc --once takes a web-side letter from the mailbox"
recharge_spec 9002 >"$demo/recharge-mail.json"
rm -rf "$demo/made"
"$bin/zunctl" --config "$demo/Connection.ini" make-package "$demo/recharge-mail.json" "$demo/made" --emitent "$emitent" --filial "$filial"
mailed=$(cd "$demo/made" && ls ZUNWebExport_*)
web_subject=$("$bin/zunctl" --config "$demo/Connection.ini" sign-subject WebExport "$emitent" "$filial")
# The web side's letter, sent through the SMTP server like any other letter.
python3 - "$ZUN_MAIL_HOST" "$ZUN_SMTP_PORT" "$ZUN_MAIL_USER@localhost" "$web_subject" "$demo/made/$mailed" <<'PY'
import smtplib, sys
from email.message import EmailMessage
host, port, to, subject, path = sys.argv[1:]
m = EmailMessage()
m["From"], m["To"], m["Subject"] = "web@localhost", to, subject
m.set_content("package")
m.add_attachment(open(path, "rb").read(), maintype="application", subtype="zip", filename=path.rsplit("/", 1)[1])
with smtplib.SMTP(host, int(port)) as s:
    s.send_message(m)
PY
await_letters 2
"$bin/importsvc" --config "$demo/Connection.ini" --once
[ -f "$import_folder/Back/$mailed" ] || { echo "importsvc did not take the mailed $mailed" >&2; exit 1; }
echo "letters left in the mailbox: $(mail_letters) (the OC's own letter is no web package and stays)"
psql -X -d zun -c "SELECT request_id, request_state_id, cancel_cause_id FROM zun.recharge_requests WHERE request_id IN (9001, 9002) ORDER BY 1"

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
  package(s) of the history sent again, all in the sharing folder;
  an import round: the web-side package $inbound (a recharge) taken from the import sharing
  folder by importsvc --once, its result and confirmation in the next export package;
  a mail round with test mail servers: exportsvc --once mailed a package letter, importsvc --once
  took the web-side letter with $mailed from the mailbox and imported it.
Where things are:
  settings file   $demo/Connection.ini  (owner-only; credentials encrypted with zunctl encrypt-credential)
  journals        $demo/log/
  packages        $sharing/  (imported: $import_folder/Back/)
  key folder      $demo/keys/
Look into the new package:
  $(q "$bin/zunctl") --config $(q "$demo/Connection.ini") inspect $(q "$made")
  $(q "$bin/zunctl") --config $(q "$demo/Connection.ini") inspect $(q "$answer")   # result and confirmation
Run a service for real: write /etc/zun-exchange/Connection.ini for your OC database (README.md), then
  $(q "$bin/exportsvc") --config /etc/zun-exchange/Connection.ini --once      # checks and one cycle
  $(q "$bin/exportsvc") --config /etc/zun-exchange/Connection.ini INSTALL     # systemd unit srvExportSvc
  systemctl enable --now srvExportSvc   (importsvc likewise: unit srvImportSvc)
The demo's database cluster and mail servers are stopped and removed now; run scripts/demo.sh again to repeat.
SUMMARY
