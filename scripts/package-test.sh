#!/usr/bin/env bash
# Builds the Debian package (scripts/package.sh), installs it on this machine, checks what it
# put where (files, owners, modes, the user zun, the units), runs the programs as zun, removes
# and purges it again, and leaves the machine as it found it. Needs root; run by scripts/test.sh.
# A machine where zun-exchange is installed for real is left alone (the test is skipped).
cd "$(dirname "$0")/.."
. scripts/steps.sh

[ "$(id -u)" = 0 ] || { echo "package-test: must run as root (dpkg -i)" >&2; exit 1; }
# One run at a time on a machine: the package, its user and its folders are machine-wide.
exec 9>/run/lock/zun-exchange-package-test.lock
flock 9
if dpkg-query -W -f='${Status}' zun-exchange 2>/dev/null | grep -q installed; then
  echo "package-test: skipped, zun-exchange is installed on this machine" >&2
  exit 0
fi

step "build the package (dpkg-buildflags, lintian)"
deb=$(ZUN_WERROR=${ZUN_WERROR:-ON} scripts/package.sh | tail -n 1)
echo "$deb"
case "$deb" in */zun-exchange_*_amd64.deb) ;; *) echo "unexpected package name: $deb" >&2; exit 1 ;; esac

step "install the package"
user_existed=$(getent passwd zun >/dev/null && echo 1 || true)
at_exit 'dpkg --purge zun-exchange >/dev/null 2>&1; rm -rf /var/lib/zun-exchange; [ -n "$user_existed" ] || deluser --system zun >/dev/null 2>&1'
dpkg -i "$deb"

fail() { echo "package-test: $*" >&2; exit 1; }
expect_stat() {  # PATH OWNER:GROUP MODE
  [ -e "$1" ] || fail "$1 is missing"
  local got
  got=$(stat -c '%U:%G %a' "$1")
  [ "$got" = "$2 $3" ] || fail "$1 is $got, expected $2 $3"
}

step "check files, owners and modes"
for p in exportsvc importsvc zunctl; do expect_stat /usr/bin/$p root:root 755; done
for u in srvExportSvc srvImportSvc; do expect_stat /lib/systemd/system/$u.service root:root 644; done
expect_stat /etc/zun-exchange root:zun 750
expect_stat /etc/zun-exchange/Connection.ini.example root:root 644
expect_stat /var/lib/zun-exchange zun:zun 755
expect_stat /var/lib/zun-exchange/keys zun:zun 700
expect_stat /var/log/zun-exchange zun:adm 2750
expect_stat /usr/share/doc/zun-exchange/copyright root:root 644
uid=$(id -u zun)
((uid < 1000)) || fail "zun is not a system user (uid $uid)"
[ "$(getent passwd zun | cut -d: -f7)" = /usr/sbin/nologin ] || fail "zun has a login shell"
dpkg-query -W -f='${Conffiles}\n' zun-exchange | grep -q ' /etc/zun-exchange/Connection.ini.example ' ||
  fail "Connection.ini.example is not a conffile"
# The example names the folders the programs and the units use.
example=/etc/zun-exchange/Connection.ini.example
grep -qx 'KeyDir=/var/lib/zun-exchange/keys' $example || fail "the example's KeyDir is not the key folder"
grep -qx 'LogOutPath=/var/log/zun-exchange' $example || fail "the example's LogOutPath is not the journal folder"
grep -qx 'LogInPath=/var/log/zun-exchange' $example || fail "the example's LogInPath is not the journal folder"

step "check the units"
systemd-analyze verify /lib/systemd/system/srvExportSvc.service /lib/systemd/system/srvImportSvc.service
for u in srvExportSvc:exportsvc srvImportSvc:importsvc; do
  unit=/lib/systemd/system/${u%%:*}.service
  for line in Type=notify User=zun Group=zun NoNewPrivileges=yes ProtectSystem=strict PrivateTmp=yes \
              ProtectHome=yes CapabilityBoundingSet= \
              "ExecStart=/usr/bin/${u#*:} --config /etc/zun-exchange/Connection.ini" \
              "ReadWritePaths=/var/lib/zun-exchange /var/log/zun-exchange -/srv/zun-exchange"; do
    grep -qxF "$line" "$unit" || fail "$unit lacks the line $line"
  done
done

step "run the programs as zun"
help=$(runuser -u zun -- exportsvc --help)
grep -q '^Usage: exportsvc' <<<"$help" || fail "exportsvc --help as zun printed: $help"
runuser -u zun -- importsvc --help >/dev/null
# zun makes a key in the packaged key folder with the site's settings, which zunctl finds in
# /etc/zun-exchange without --config, and may write journals.
install -m 0640 -o root -g zun $example /etc/zun-exchange/Connection.ini
runuser -u zun -- zunctl keygen PACKAGE_TEST --bits 512 >/dev/null
expect_stat /var/lib/zun-exchange/keys/PACKAGE_TEST.key zun:zun 600
runuser -u zun -- touch /var/log/zun-exchange/written-by-zun
# Settings are read by zun but not written by it.
if runuser -u zun -- touch /etc/zun-exchange/Connection.ini 2>/dev/null; then fail "zun may write /etc/zun-exchange"; fi

step "the manual pages, the journal ageing rule and the example alert rules"
for p in exportsvc importsvc zunctl; do
  expect_stat /usr/share/man/man1/$p.1.gz root:root 644
  man_text=$(zcat /usr/share/man/man1/$p.1.gz)
  grep -q '^\.SH DESCRIPTION' <<<"$man_text" || fail "the manual page of $p has no DESCRIPTION"
done
expect_stat /usr/lib/tmpfiles.d/zun-exchange.conf root:root 644
grep -qx 'e /var/log/zun-exchange - - - m:90d' /usr/lib/tmpfiles.d/zun-exchange.conf || fail "no 90-day ageing of /var/log/zun-exchange"
expect_stat /usr/share/doc/zun-exchange/examples/zun-exchange-alerts.yml root:root 644
rm /etc/zun-exchange/Connection.ini

step "remove and purge the package"
dpkg -r zun-exchange >/dev/null
for p in /usr/bin/exportsvc /usr/bin/importsvc /usr/bin/zunctl /lib/systemd/system/srvExportSvc.service; do
  [ ! -e $p ] || fail "$p is left after dpkg -r"
done
[ -e $example ] || fail "dpkg -r removed the conffile (only a purge may)"
dpkg --purge zun-exchange >/dev/null
[ ! -e /etc/zun-exchange ] || fail "/etc/zun-exchange is left after the purge"
[ ! -e /var/log/zun-exchange ] || fail "/var/log/zun-exchange is left after the purge"
# A private key cannot be made again: the purge keeps the key folder while it holds one.
[ -e /var/lib/zun-exchange/keys/PACKAGE_TEST.key ] || fail "the purge removed a private key"
! dpkg-statoverride --list /etc/zun-exchange >/dev/null || fail "the purge left the statoverride of /etc/zun-exchange"
echo "package-test: $(basename "$deb") installed, checked and removed"
