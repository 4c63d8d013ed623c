#!/usr/bin/env bash
# The Debian package under a real systemd: boots a Debian 12 container with systemd as its PID 1
# (systemd-nspawn), installs the package with apt as a site would, writes Connection.ini for the
# PostgreSQL named by the libpq environment (reached on the host's loopback: the container
# shares the host's network), makes a key as zun, and checks both units: active only once the
# service said it is ready, the start lines, an export cycle into /srv/zun-exchange and an
# inbound package imported from there, kill -9 followed by a restart with nothing lost, the
# sandbox, an exchange folder outside ReadWritePaths named in the journal, the ageing of old
# journal files, and `systemctl stop` with the finished line and clean work folders.
# The container, its processes and its cgroups are removed at the end, also on a failure and
# on Ctrl-C; so are the database and role it made.
#   scripts/systemd-test.sh [PACKAGE.deb]   (default: build one with scripts/package.sh)
# Needs root, a writable cgroup file system and PGHOST/PGPORT/PGUSER of a superuser (run by
# scripts/test.sh with its private cluster). Exits 77 when this machine cannot boot a
# container at all (no writable cgroup file system), with the reason.
# The Debian 12 root is made once with debootstrap and cached in $ZUN_SYSTEMD_TEST_CACHE
# (default /var/tmp/zun-systemd-test), with the package's dependencies already in it.
cd "$(dirname "$0")/.."
. scripts/steps.sh
root=$(pwd)

fail() { echo "systemd-test: $*" >&2; exit 1; }
say() { printf '[systemd-test %(%T)T] %s\n' -1 "$*"; }
now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN{printf "%.2f s", b-a}'; }

[ "$(id -u)" = 0 ] || fail "must run as root (it boots a container)"

# cgroup v2 alone (a Debian 12 host), or v1 with a cgroup2 beside it: nspawn wants a cgroup of
# its own to make payload/ and supervisor/ in, and it must be writable here.
if [ -f /sys/fs/cgroup/cgroup.controllers ]; then
  cg_roots=(/sys/fs/cgroup)
elif [ -d /sys/fs/cgroup/unified ] && [ -d /sys/fs/cgroup/systemd ]; then
  cg_roots=(/sys/fs/cgroup/unified /sys/fs/cgroup/systemd)
else
  echo "systemd-test: cannot boot a container here: no cgroup2 file system under /sys/fs/cgroup" >&2
  exit 77
fi
if ! mkdir "${cg_roots[0]}/zun-systemd-test-probe-$$" 2>/dev/null; then
  echo "systemd-test: cannot boot a container here: no cgroup can be made in ${cg_roots[0]}" >&2
  exit 77
fi
rmdir "${cg_roots[0]}/zun-systemd-test-probe-$$"
: "${PGPORT:?systemd-test: PGPORT is not set: run it from scripts/test.sh or after scripts/pgcluster.sh start}"
for t in systemd-nspawn:systemd-container debootstrap:debootstrap zstd:zstd nsenter:util-linux psql:postgresql-client; do
  command -v "${t%%:*}" >/dev/null || fail "${t%%:*} is missing: apt-get install ${t#*:} (scripts/install-deps.sh installs it)"
done

step "the package"
deb=${1:-}
if [ -z "$deb" ]; then deb=$(scripts/package.sh | tail -n 1); fi
deb=$(readlink -f "$deb")
[ -f "$deb" ] || fail "no package $deb"
echo "$deb"

name=zunsd$$
cg=zun-systemd-test-$name
cache=${ZUN_SYSTEMD_TEST_CACHE:-/var/tmp/zun-systemd-test}
run_dir=""
nspawn_pid=""
leader=""
db=zun_sd_$$
role=zun_sd_$$

in_ct() { timeout "${TMO:-60}" nsenter -t "$leader" -a -- env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"; }
cg_pids() { find "${cg_roots[0]}/$cg" -name cgroup.procs -exec cat {} + 2>/dev/null || true; }
remove_container() {
  # Power off; whatever is left is killed by PID: the container's PID 1 first, which ends its
  # PID namespace, then anything else in its cgroup.
  if [ -n "$nspawn_pid" ] && kill -0 "$nspawn_pid" 2>/dev/null && [ -n "$leader" ]; then
    TMO=10 in_ct systemctl poweroff --no-block >/dev/null 2>&1
  fi
  local i left
  for i in $(seq 150); do [ -z "$(cg_pids)" ] && break; sleep 0.1; done
  left=$(cg_pids)
  if [ -n "$left" ]; then
    echo "systemd-test: killing what is left of the container: $leader $(echo $left)" >&2
    kill -KILL $leader $left 2>/dev/null
    for i in $(seq 50); do [ -z "$(cg_pids)" ] && break; sleep 0.1; done
  fi
  [ -n "$nspawn_pid" ] && wait "$nspawn_pid" 2>/dev/null
  local h
  for h in "${cg_roots[@]}"; do [ -d "$h/$cg" ] && find "$h/$cg" -depth -type d -exec rmdir {} + 2>/dev/null; done
  rmdir "/run/systemd/nspawn/propagate/$name" 2>/dev/null
  if [ -n "$run_dir" ]; then
    if [ -n "$(cg_pids)" ] || grep -qF " $run_dir/" /proc/self/mountinfo; then
      echo "systemd-test: $run_dir is still in use; left in place" >&2
    else
      rm -rf --one-file-system "$run_dir"
    fi
  fi
}

step "a Debian 12 root with systemd and the package's dependencies"
# The dependencies go into the cached root, so a run installs the package without a download;
# a package with other dependencies gets a root of its own.
depends=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/|.*//; s/(.*)//; s/[[:space:]]//g' | grep -v '^$' | sort -u | paste -sd, -)
base=$cache/bookworm-$(printf '%s' "$depends" | sha256sum | cut -c1-12).tar.zst
mkdir -p "$cache"
if [ ! -s "$base" ]; then
  t=$(now)
  mirror=$(apt-get indextargets --format '$(SITE) $(RELEASE)' 'Identifier: Packages' | awk '$2=="bookworm"{print $1; exit}')
  mirror=${mirror:-http://deb.debian.org/debian}
  rm -rf --one-file-system "$base.d"
  timeout 1200 unshare -m --propagation private debootstrap --variant=minbase \
    --include="systemd,systemd-sysv,dbus,$depends" bookworm "$base.d" "$mirror" >"$cache/debootstrap.log" 2>&1 ||
    { tail -n 20 "$cache/debootstrap.log" >&2; fail "debootstrap failed (log: $cache/debootstrap.log)"; }
  rm -f "$base.d"/var/cache/apt/archives/*.deb
  tar -C "$base.d" --numeric-owner -cf - . | zstd -q -T0 >"$base.new" && mv "$base.new" "$base"
  rm -rf --one-file-system "$base.d"
  say "made the root $base in $(since "$t")"
fi

step "boot the container"
at_exit remove_container
run_dir=$(mktemp -d /var/tmp/zun-systemd-run.XXXXXX)
ct=$run_dir/root
mkdir "$ct"
zstd -q -dc "$base" | tar -C "$ct" --numeric-owner -xpf -
# The container gets this machine's archive, should apt need it.
if compgen -G '/etc/apt/sources.list.d/*.sources' >/dev/null; then
  rm -f "$ct/etc/apt/sources.list"
  cp /etc/apt/sources.list.d/*.sources "$ct/etc/apt/sources.list.d/"
fi
[ -f /etc/apt/sources.list ] && cp /etc/apt/sources.list "$ct/etc/apt/sources.list"
echo "$name" >"$ct/etc/hostname"
cp "$deb" "$ct/root/"
t_boot=$(now)
for h in "${cg_roots[@]}"; do mkdir "$h/$cg"; done
(
  for h in "${cg_roots[@]}"; do echo "$BASHPID" >"$h/$cg/cgroup.procs"; done
  SYSTEMD_NSPAWN_UNIFIED_HIERARCHY=1 exec systemd-nspawn -q -D "$ct" -M "$name" --boot --register=no --keep-unit \
    --console=read-only
) >"$run_dir/console.log" 2>&1 &
nspawn_pid=$!
for _ in $(seq 100); do
  leader=$(ps -o pid= --ppid "$nspawn_pid" | tr -d ' ' | head -n 1 || true)
  [ -n "$leader" ] && [ "$(cat /proc/"$leader"/comm 2>/dev/null)" = systemd ] && break
  leader=""
  sleep 0.1
done
[ -n "$leader" ] || { cat "$run_dir/console.log" >&2; fail "the container did not start"; }
state=""
for _ in $(seq 60); do
  state=$(in_ct systemctl is-system-running --wait 2>/dev/null || true)
  case "$state" in running | degraded) break ;; esac
  sleep 0.5
done
case "$state" in running | degraded) ;; *) cat "$run_dir/console.log" >&2; fail "the container's systemd is $state" ;; esac
say "booted Debian 12 with systemd $(in_ct systemctl --version | awk 'NR==1{print $2}') in $(since "$t_boot") ($state)"

# The checks below read "active" as "the service sent READY=1": a notify unit that never sends
# it must not become active here.
if TMO=30 in_ct systemd-run --quiet --unit=zun-notify-probe -p Type=notify -p TimeoutStartSec=2 /bin/sleep 20 2>/dev/null; then
  fail "a Type=notify unit that never sent READY=1 became active: this systemd does not wait for it"
fi
in_ct systemctl reset-failed zun-notify-probe.service 2>/dev/null || true

step "install the package: apt-get install ./$(basename "$deb")"
t=$(now)
if ! TMO=600 in_ct sh -c "cd /root && DEBIAN_FRONTEND=noninteractive apt-get install -y -q ./$(basename "$deb")" >"$run_dir/apt.log" 2>&1; then
  # Dependencies newer than the cached root's: from the archive.
  TMO=600 in_ct sh -c "cd /root && apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q ./$(basename "$deb")" \
    >>"$run_dir/apt.log" 2>&1 || { tail -n 30 "$run_dir/apt.log" >&2; fail "apt-get install failed"; }
fi
say "installed $(basename "$deb") in $(since "$t")"
for u in srvExportSvc srvImportSvc; do
  [ "$(in_ct systemctl is-enabled $u 2>/dev/null || true)" = disabled ] || fail "$u is not installed disabled"
  [ "$(in_ct systemctl is-active $u 2>/dev/null || true)" = inactive ] || fail "$u runs before it was configured"
done

step "the database: a login for the services and the reference OC database"
at_exit 'psql -qX -d postgres -c "DROP DATABASE IF EXISTS $db WITH (FORCE)" -c "DROP ROLE IF EXISTS $role" >/dev/null 2>&1'
password=$(openssl rand -hex 12)
psql -qX -d postgres -v ON_ERROR_STOP=1 -v pw="$password" -v role="$role" -v db="$db" <<'SQL'
SELECT format('CREATE ROLE %I LOGIN PASSWORD %L', :'role', :'pw') \gexec
SELECT format('CREATE DATABASE %I OWNER %I', :'db', :'role') \gexec
SQL
PGDATABASE=$db db/load.sh --demo-dir /srv/zun-exchange --computer-name "$name" --app-role "$role" \
  >"$run_dir/load.log" 2>&1 || { cat "$run_dir/load.log" >&2; fail "db/load.sh failed"; }
sql() { psql -qAtX -d "$db" -v ON_ERROR_STOP=1 -c "$1"; }
# Demo data for a recharge request, and an export every few seconds so cycles follow each other.
sql "SELECT zun_demo.generate(1)" >/dev/null
sql "UPDATE zun.zun_params SET param_value = '3' WHERE param_name = 'Interval'"
sql "UPDATE zun.zun_params SET param_value = '2000' WHERE param_name = 'CIntervalOCInSrvc'"

step "configure the site: Connection.ini, the exchange folder, a key made as zun"
user_hex=$(in_ct zunctl encrypt-credential "$role")
password_hex=$(in_ct zunctl encrypt-credential "$password")
in_ct sh -c 'umask 077; cat >/root/Connection.ini.new' <<INI
[CONNECTION_OC]
Server=127.0.0.1:$PGPORT/$db
OraHome=0
Scheme=zun
UserName=$user_hex
Password=$password_hex

[LOG]
LogOutPath=/var/log/zun-exchange
LogInPath=/var/log/zun-exchange
ExtendedLog=1

[SECURITY]
KeyDir=/var/lib/zun-exchange/keys
INI
in_ct install -m 0640 -o root -g zun /root/Connection.ini.new /etc/zun-exchange/Connection.ini
in_ct rm /root/Connection.ini.new
in_ct install -d -o zun -g zun -m 0750 /srv/zun-exchange
# The exchange parameters point below /srv/zun-exchange (db/load.sh --demo-dir); zunctl reads
# them with the settings it finds in /etc/zun-exchange.
in_ct zunctl param list | grep -qx 'FolderSharing=/srv/zun-exchange/sharing_out' ||
  fail "zunctl param list without --config does not show FolderSharing=/srv/zun-exchange/sharing_out"
# zunctl finds /etc/zun-exchange/Connection.ini without --config, and so the key folder.
in_ct runuser -u zun -- zunctl keygen WEBPORTAL >/dev/null
[ "$(in_ct stat -c '%U %a' /var/lib/zun-exchange/keys/WEBPORTAL.key 2>/dev/null)" = "zun 600" ] ||
  fail "zunctl keygen as zun without --config made no key WEBPORTAL.key (zun, 0600) in /var/lib/zun-exchange/keys"
# With the packaged unit there, INSTALL writes no second unit and says how to enable it.
for p in exportsvc:srvExportSvc importsvc:srvImportSvc; do
  out=$(in_ct "${p%%:*}" --config /etc/zun-exchange/Connection.ini INSTALL 2>&1) || fail "${p%%:*} INSTALL failed: $out"
  [ ! -e "$ct/etc/systemd/system/${p#*:}.service" ] || fail "${p%%:*} INSTALL wrote a second unit over the packaged one"
  grep -q "systemctl enable --now ${p#*:}" <<<"$out" || fail "${p%%:*} INSTALL does not say how to enable the unit: $out"
done

logs=$ct/var/log/zun-exchange
journal_has() {  # TEXT: a line of the services' journal files holds TEXT
  grep -rqF -- "$1" "$logs" 2>/dev/null
}
await() {  # SECONDS WHAT COMMAND...: polls COMMAND until it succeeds
  local seconds=$1 what=$2 i
  shift 2
  for ((i = 0; i < seconds * 10; i++)); do "$@" && return 0; sleep 0.1; done
  fail "$what: not within $seconds s"
}
main_pid() { in_ct systemctl show -p MainPID --value "$1"; }
show() { in_ct systemctl show -p "$2" --value "$1"; }
unit_journal() { in_ct journalctl -b -u "$1" --no-pager -o cat; }

declare -A started_line=([srvExportSvc]='Utility "ZUN OC Out Srvc" started...' [srvImportSvc]='Utility "ZUN OC In Srvc" started...')
declare -A init_line=([srvExportSvc]='Utility "ZUN OC Out Srvc" Init...' [srvImportSvc]='Utility "ZUN OC In Srvc" Init...')
declare -A finished_line=([srvExportSvc]='Utility "ZUN OC Out Srvc" finished...' [srvImportSvc]='Utility "ZUN OC in Srvc" finished...')
declare -A worker_line=([srvExportSvc]='Run after start = ' [srvImportSvc]='Set DecimalSeparator: ')

start_unit() {  # UNIT: enable --now, as the README says; active only after READY=1
  local u=$1 t
  t=$(now)
  TMO=120 in_ct systemctl enable --now "$u" >/dev/null 2>&1 || { unit_journal "$u" | tail -n 20 >&2; fail "systemctl enable --now $u failed"; }
  local exec_start active_enter
  exec_start=$(show "$u" ExecMainStartTimestampMonotonic)
  active_enter=$(show "$u" ActiveEnterTimestampMonotonic)
  say "$u: active after $(since "$t") (systemctl enable --now); READY=1 came $(((active_enter - exec_start) / 1000)) ms after the process started"
  ((active_enter > exec_start)) || fail "$u was active before its process started"
  [ "$(show "$u" ActiveState)/$(show "$u" SubState)" = active/running ] || fail "$u is $(show "$u" ActiveState)/$(show "$u" SubState)"
  [ "$(show "$u" Type)" = notify ] || fail "$u is not Type=notify"
  # systemctl start returns once the unit is active, and a notify unit is active only after
  # READY=1, which the service sends after its start lines: so they must be there already.
  journal_has "${started_line[$u]}" || fail "$u is active but its journal has no start line ${started_line[$u]}"
  unit_journal "$u" | grep -qF "${init_line[$u]}" || fail "the system journal of $u lacks ${init_line[$u]}"
}

step "start both units"
for u in srvExportSvc srvImportSvc; do start_unit "$u"; done
for u in srvExportSvc srvImportSvc; do
  await 60 "$u starts its workers" journal_has "${worker_line[$u]}"
done

step "the sandbox holds"
for u in srvExportSvc srvImportSvc; do
  pid=$(main_pid "$u")
  status=$(in_ct cat /proc/"$pid"/status)
  grep -qx $'CapEff:\t0000000000000000' <<<"$status" || fail "$u runs with capabilities: $(grep CapEff <<<"$status")"
  grep -qx $'NoNewPrivs:\t1' <<<"$status" || fail "$u may gain privileges: $(grep NoNewPrivs <<<"$status")"
  [ "$(in_ct stat -c %U /proc/"$pid")" = zun ] || fail "$u does not run as zun"
  # In the service's own mount namespace, even root cannot write what the unit protects.
  for d in /etc/zun-exchange /usr /usr/bin; do
    if in_ct nsenter -t "$pid" -m -- touch "$d/.zun-sandbox-probe" 2>/dev/null; then
      in_ct nsenter -t "$pid" -m -- rm -f "$d/.zun-sandbox-probe"
      fail "$u can write $d"
    fi
  done
  in_ct nsenter -t "$pid" -m -- touch /var/lib/zun-exchange/.zun-sandbox-probe || fail "$u cannot write /var/lib/zun-exchange"
  in_ct rm -f /var/lib/zun-exchange/.zun-sandbox-probe
  say "$u: CapEff 0, NoNewPrivs 1, user zun; /etc/zun-exchange and /usr read-only, /var/lib/zun-exchange writable"
done

out=$ct/srv/zun-exchange/sharing_out
import_dir=$ct/srv/zun-exchange/import
delivered() { find "$out" -maxdepth 1 -type f -name 'ZUNOCExport_*' 2>/dev/null | wc -l; }
delivered_more_than() { (($(delivered) > $1)); }
read -r emitent filial < <(psql -qAtX -F ' ' -d "$db" -c "SELECT id_emitent, id_filial FROM zun.v_zun_emitent_params")
read -r client client_type card service < <(psql -qAtX -F ' ' -d "$db" -c "
  SELECT c.id, c.client_type, k.graph_num, p.service_id FROM zun.clients c
  JOIN zun.cards_oc k ON k.client_id = c.id JOIN zun.purses p ON p.card_id = k.id
  WHERE k.state = 0 ORDER BY c.id, k.graph_num LIMIT 1")
inbound() {  # REQUEST_ID: a web-side package with one recharge, placed into the watched folder
  local spec="{\"sections\": [{\"name\": \"RECHARGE_LIST\", \"records\": [{\"Id\": $1, \"ClientId\": $client,
    \"ClientType\": $client_type, \"CardNumber\": \"$card\", \"Amount\": \"10.00\", \"ServiceId\": $service,
    \"DateCreate\": \"2026-12-10T09:00:00Z\"}]}]}"
  in_ct sh -c "rm -rf /root/made && cat >/root/spec.json && zunctl make-package /root/spec.json /root/made \
    --emitent $emitent --filial $filial >/dev/null && chown -R zun:zun /root/made &&
    f=\$(ls /root/made) && mv /root/made/\$f /srv/zun-exchange/sharing_in/ && echo \$f" <<<"$spec"
}
imported() {  # NAME REQUEST_ID: the package is in "Back" and its request is in the database
  [ -f "$import_dir/Back/$1" ] && [ "$(sql "SELECT count(*) FROM zun.recharge_requests WHERE request_id = $2")" = 1 ]
}

step "exchange: an export cycle delivers into /srv/zun-exchange, an inbound package is imported"
await 120 "a package in /srv/zun-exchange/sharing_out" delivered_more_than 0
say "srvExportSvc: $(delivered) package(s) in /srv/zun-exchange/sharing_out"
p1=$(inbound 9101)
await 120 "importsvc takes $p1" imported "$p1" 9101
say "srvImportSvc: $p1 imported (request 9101 in the database, package in import/Back)"

step "kill -9 of each main process: restarted, the exchange goes on"
for u in srvExportSvc srvImportSvc; do
  pid=$(main_pid "$u")
  before=$(delivered)
  [ "$u" = srvImportSvc ] && p2=$(inbound 9102)
  t=$(now)
  in_ct sh -c "kill -9 $pid"
  restarted() { local p; p=$(main_pid "$u"); [ "$p" != 0 ] && [ "$p" != "$pid" ] && [ "$(show "$u" ActiveState)" = active ]; }
  await 60 "$u restarted after kill -9" restarted
  say "$u: killed (PID $pid), active again after $(since "$t") as PID $(main_pid "$u"), restarts: $(show "$u" NRestarts)"
  [ "$(show "$u" NRestarts)" -ge 1 ] || fail "$u: NRestarts is $(show "$u" NRestarts)"
  if [ "$u" = srvExportSvc ]; then
    await 120 "a package delivered after the restart" delivered_more_than "$before"
    say "srvExportSvc: delivered again after the restart ($(delivered) packages)"
  else
    await 120 "importsvc takes $p2 after the restart" imported "$p2" 9102
    say "srvImportSvc: $p2, placed just before the kill, imported after the restart"
  fi
done
# Nothing lost: every package registered was delivered (a send date), none waits half-built.

step "systemctl stop: within the timeout, the finished line, clean work folders"
finished_count() { cat "$logs"/* 2>/dev/null | grep -cF -- "${finished_line[$1]}" || true; }
for u in srvExportSvc srvImportSvc; do
  before=$(finished_count "$u")
  t=$(now)
  TMO=300 in_ct systemctl stop "$u" || fail "systemctl stop $u failed"
  say "$u: stopped in $(since "$t"), result $(show "$u" Result), exit status $(show "$u" ExecMainStatus)"
  [ "$(show "$u" Result)" = success ] || fail "$u stopped with result $(show "$u" Result)"
  (($(finished_count "$u") == before + 1)) || fail "$u wrote no ${finished_line[$u]} when it stopped"
done
leftovers=$(find "$ct/srv/zun-exchange" \( -name '.zun-*' -o -name '$Temp_*' \) -print; find "$import_dir/Temp" -mindepth 1 -print 2>/dev/null)
[ -z "$leftovers" ] || fail "left in the work folders after the stop: $leftovers"
in_sharing=$(find "$ct/srv/zun-exchange/sharing_in" "$import_dir" -maxdepth 1 -type f -print)
[ -z "$in_sharing" ] || fail "inbound packages not taken: $in_sharing"
# Nothing lost to the kills: every package registered was delivered (it has a send date).
unsent=$(sql "SELECT count(*) FROM zun.packages WHERE send_date IS NULL")
[ "$unsent" = 0 ] || fail "$unsent registered package(s) were never delivered"

step "an exchange folder outside ReadWritePaths is named in the journal with the setting to change"
install -d -o "$(stat -c %u "$ct/srv/zun-exchange")" -g "$(stat -c %g "$ct/srv/zun-exchange")" "$ct/opt/zun-share"
declare -A outside_param=([srvExportSvc]=FolderSharing [srvImportSvc]=FolderSharingOCIn)
for u in srvExportSvc srvImportSvc; do
  old=$(sql "SELECT param_value FROM zun.zun_params WHERE param_name = '${outside_param[$u]}'")
  in_ct zunctl param set "${outside_param[$u]}" "/opt/zun-share/${outside_param[$u]}" >/dev/null
  TMO=120 in_ct systemctl start "$u"
  named() { journal_has "/opt/zun-share/${outside_param[$u]}" && grep -rF -- "/opt/zun-share/${outside_param[$u]}" "$logs" | grep -qF "ReadWritePaths="; }
  await 60 "$u names /opt/zun-share/${outside_param[$u]} and ReadWritePaths= in its journal" named
  say "$u: $(grep -rhF -- "/opt/zun-share/${outside_param[$u]}" "$logs" | grep -F ReadWritePaths= | head -n 1)"
  TMO=300 in_ct systemctl stop "$u"
  in_ct zunctl param set "${outside_param[$u]}" "$old" >/dev/null
done

step "journal files older than the age in tmpfiles.d are removed"
rule=$ct/usr/lib/tmpfiles.d/zun-exchange.conf
[ -f "$rule" ] || fail "the package has no /usr/lib/tmpfiles.d/zun-exchange.conf"
in_ct runuser -u zun -- sh -c 'echo old >/var/log/zun-exchange/ExportSvc_01.01.2026.log; echo new >/var/log/zun-exchange/ExportSvc_probe.log'
in_ct touch -d '91 days ago' /var/log/zun-exchange/ExportSvc_01.01.2026.log
in_ct touch -d '89 days ago' /var/log/zun-exchange/ExportSvc_probe.log
in_ct systemd-tmpfiles --clean zun-exchange.conf
[ ! -e "$logs/ExportSvc_01.01.2026.log" ] || fail "systemd-tmpfiles --clean kept a journal file written 91 days ago"
[ -e "$logs/ExportSvc_probe.log" ] || fail "systemd-tmpfiles --clean removed a journal file written 89 days ago"
in_ct rm -f /var/log/zun-exchange/ExportSvc_probe.log
[ -n "$(ls "$logs")" ] || fail "the clean removed today's journals"
say "tmpfiles.d: a journal file of 91 days removed, one of 89 days and today's kept"

step "summary"
in_ct systemctl --failed --no-pager --plain --no-legend
say "systemd-test passed: both units started, exchanged, restarted after kill -9, sandboxed and stopped cleanly"
