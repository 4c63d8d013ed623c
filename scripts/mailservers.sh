#!/usr/bin/env bash
# Private mail servers for the demo and the tests, on loopback only.
#   mailservers.sh start DIR   makes a throw-away certificate authority and server certificate,
#                              one mailbox user with a random password, and starts Exim (plain
#                              SMTP, AUTH optional and offered after STARTTLS only, and SMTP with
#                              implicit TLS that requires AUTH LOGIN or PLAIN) and Dovecot (POP3
#                              and POP3 with implicit TLS),
#                              both on free ports and sharing the user's Maildir. Prints the
#                              environment to eval (capture it first: env=$(... start DIR)):
#                              ZUN_MAIL_HOST ZUN_SMTP_PORT ZUN_SMTPS_PORT ZUN_POP3_PORT
#                              ZUN_POP3S_PORT ZUN_MAIL_USER ZUN_MAIL_PASSWORD ZUN_MAIL_CA
#                              ZUN_MAILDIR ZUN_MAIL_LOGS (the servers' log files)
#                              ZUN_MAIL_HOST_UNTRUSTED ZUN_MAIL_HOST_CLEAR (below)
#                              The plain ports (ZUN_SMTP_PORT, ZUN_POP3_PORT) offer STARTTLS
#                              (STLS for POP3) with the certificate of the CA. The same ports on
#                              two more loopback addresses reach the same servers and mailbox:
#                              on ZUN_MAIL_HOST_UNTRUSTED they offer it with a self-signed
#                              certificate that does not verify, on ZUN_MAIL_HOST_CLEAR they do
#                              not offer it at all.
#   mailservers.sh stop DIR    stops both servers and waits until their processes are gone
#   mailservers.sh env DIR     prints the environment of running servers again
# Mail is delivered only to the one user at "localhost"; any other recipient is refused at RCPT,
# which the tests use for a refused recipient. Needs root (Exim and Dovecot switch users).
set -euo pipefail
cmd=${1:?usage: mailservers.sh start|stop|env DIR}
dir=${2:?usage: mailservers.sh start|stop|env DIR}
case "$dir" in /*) ;; *) dir=$PWD/$dir ;; esac

mail_owner=Debian-exim
# The exchange parameters hold mail logins and passwords XOR-scrambled with the scramble key, and
# a character equal to the key's at its position would scramble to a zero byte, which the
# parameter table cannot hold: the user name and password avoid that for the default key.
mail_user=ocmailbox

die() { echo "mailservers: $*" >&2; exit 1; }

untrusted_host=127.0.0.2
clear_host=127.0.0.3

# A port that is free on every address the servers listen on.
free_port() {
  python3 - "$untrusted_host" "$clear_host" <<'PY'
import socket, sys
while True:
    s = socket.socket(); s.bind(("127.0.0.1", 0)); port = s.getsockname()[1]
    others = []
    try:
        for host in sys.argv[1:]:
            o = socket.socket(); others.append(o); o.bind((host, port))
    except OSError:
        continue
    finally:
        s.close()
        for o in others: o.close()
    print(port); break
PY
}

print_env() {
  [ -f "$dir/env" ] || die "no servers were started in $dir"
  cat "$dir/env"
}

# port_open PORT or port_open ADDRESS:PORT
port_open() {
  local host=127.0.0.1 port=$1
  case "$1" in *:*) host=${1%%:*} port=${1##*:} ;; esac
  (exec 3<>"/dev/tcp/$host/$port") 2>/dev/null
}

pid_alive() { [ -n "$1" ] && kill -0 "$1" 2>/dev/null; }

make_certificates() {
  local tls=$dir/tls
  mkdir -p "$tls"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
    -subj "/CN=zun test mail CA" -keyout "$tls/ca.key" -out "$tls/ca.crt" >/dev/null 2>&1
  openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -subj "/CN=localhost" -keyout "$tls/server.key" -out "$tls/server.csr" >/dev/null 2>&1
  printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' \
    >"$tls/server.ext"
  openssl x509 -req -in "$tls/server.csr" -CA "$tls/ca.crt" -CAkey "$tls/ca.key" -CAcreateserial \
    -days 2 -extfile "$tls/server.ext" -out "$tls/server.crt" >/dev/null 2>&1
  # Self-signed, for the address whose certificate must not verify (its names are right).
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
    -subj "/CN=localhost" -addext "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:$untrusted_host" \
    -keyout "$tls/untrusted.key" -out "$tls/untrusted.crt" >/dev/null 2>&1
  chmod 0644 "$tls/ca.crt" "$tls/server.crt" "$tls/untrusted.crt"
  chown root:"$mail_owner" "$tls/server.key" "$tls/untrusted.key"
  chmod 0640 "$tls/server.key" "$tls/untrusted.key"
}

write_exim_config() {
  local conf=$dir/exim/exim.conf
  cat >"$conf" <<CONF
primary_hostname = localhost
exim_user = $mail_owner
exim_group = $mail_owner
never_users = root
keep_environment =
spool_directory = $dir/exim/spool
log_file_path = $dir/exim/log/%slog
local_interfaces = <; 127.0.0.1.$smtp_port ; 127.0.0.1.$smtps_port ; $untrusted_host.$smtp_port ; $clear_host.$smtp_port
tls_on_connect_ports = $smtps_port
# STARTTLS by the address the client reached: none on the clear one, a certificate that does
# not verify on the untrusted one.
tls_advertise_hosts = \${if eq{\$received_ip_address}{$clear_host}{}{*}}
tls_certificate = \${if eq{\$received_ip_address}{$untrusted_host}{$dir/tls/untrusted.crt}{$dir/tls/server.crt}}
tls_privatekey = \${if eq{\$received_ip_address}{$untrusted_host}{$dir/tls/untrusted.key}{$dir/tls/server.key}}
host_lookup =
rfc1413_hosts =
domainlist local_domains = localhost
acl_smtp_rcpt = check_rcpt

begin acl
check_rcpt:
  # The implicit-TLS port is the authenticated one: a letter there without AUTH is refused.
  deny    condition     = \${if eq{\$received_port}{$smtps_port}}
          !authenticated = *
          message       = authentication required
  deny    !domains      = +local_domains
          message       = relay not permitted
  deny    !local_parts  = $mail_user
          message       = no such mailbox: \$local_part@\$domain
  accept

begin routers
mailbox:
  driver = accept
  domains = +local_domains
  local_parts = $mail_user
  transport = maildir_delivery

begin transports
maildir_delivery:
  driver = appendfile
  directory = $dir/mail/$mail_user/Maildir
  maildir_format
  create_directory
  user = $mail_owner
  group = $mail_owner
  mode = 0660
  envelope_to_add
  return_path_add

begin authenticators
login:
  driver = plaintext
  public_name = LOGIN
  server_prompts = Username:: : Password::
  server_condition = \${if and{{eq{\$auth1}{$mail_user}}{eq{\$auth2}{$password}}}}
  server_set_id = \$auth1
  server_advertise_condition = \${if def:tls_in_cipher}
plain:
  driver = plaintext
  public_name = PLAIN
  server_prompts = :
  server_condition = \${if and{{eq{\$auth2}{$mail_user}}{eq{\$auth3}{$password}}}}
  server_set_id = \$auth2
  server_advertise_condition = \${if def:tls_in_cipher}
CONF
  chown root:"$mail_owner" "$conf"
  chmod 0640 "$conf"
}

write_dovecot_config() {
  local conf=$dir/dovecot/dovecot.conf uid gid
  uid=$(id -u "$mail_owner")
  gid=$(id -g "$mail_owner")
  printf '%s:{PLAIN}%s\n' "$mail_user" "$password" >"$dir/dovecot/users"
  chown root:dovecot "$dir/dovecot/users"
  chmod 0640 "$dir/dovecot/users"
  cat >"$conf" <<CONF
base_dir = $dir/dovecot/run
state_dir = $dir/dovecot/state
log_path = $dir/dovecot/dovecot.log
instance_name = zun-mail-$smtp_port
protocols = pop3
listen = 127.0.0.1 $untrusted_host $clear_host
ssl = yes
ssl_cert = <$dir/tls/server.crt
ssl_key = <$dir/tls/server.key
disable_plaintext_auth = no
auth_mechanisms = plain login
mail_location = maildir:$dir/mail/%u/Maildir
first_valid_uid = $uid
last_valid_uid = $uid
first_valid_gid = $gid
pop3_uidl_format = %08Xu%08Xv
default_login_user = dovenull
default_internal_user = dovecot
passdb {
  driver = passwd-file
  args = scheme=PLAIN $dir/dovecot/users
}
userdb {
  driver = static
  args = uid=$uid gid=$gid home=$dir/mail/%u
}
service pop3-login {
  inet_listener pop3 {
    address = 127.0.0.1 $untrusted_host $clear_host
    port = $pop3_port
  }
  inet_listener pop3s {
    address = 127.0.0.1
    port = $pop3s_port
    ssl = yes
  }
}
# STLS by the address the client reached, as for SMTP.
local $untrusted_host {
  ssl_cert = <$dir/tls/untrusted.crt
  ssl_key = <$dir/tls/untrusted.key
}
local $clear_host {
  ssl = no
}
CONF
}

start() {
  [ "$(id -u)" = 0 ] || die "must run as root (Exim and Dovecot switch to their own users)"
  command -v exim4 >/dev/null || die "exim4 not found (install exim4-daemon-light)"
  command -v dovecot >/dev/null || die "dovecot not found (install dovecot-core dovecot-pop3d)"
  id "$mail_owner" >/dev/null 2>&1 || die "user $mail_owner is missing (install exim4-daemon-light)"
  if [ -f "$dir/env" ] && pid_alive "$(cat "$dir/exim/exim.pid" 2>/dev/null || true)"; then
    print_env
    return
  fi
  (umask 022 && mkdir -p "$dir") || die "cannot create $dir"
  dir=$(cd "$dir" && pwd -P)
  chmod 0755 "$dir"
  # The servers' users must reach the folder: refuse a place under a private home at once.
  runuser -u "$mail_owner" -- test -x "$dir" || die "user $mail_owner cannot enter $dir; choose a folder under /tmp"
  mkdir -p "$dir/exim/spool" "$dir/exim/log" "$dir/dovecot/run" "$dir/dovecot/state" \
    "$dir/mail/$mail_user/Maildir"/{cur,new,tmp}
  chown -R "$mail_owner:$mail_owner" "$dir/exim/spool" "$dir/exim/log" "$dir/mail"
  chmod -R g+rwX,o-rwx "$dir/mail"

  password=$(python3 -c 'import secrets,string; a=string.ascii_letters+string.digits; k="ZunOcWebExchange18"; print("".join(secrets.choice(a.replace(k[i % len(k)], "")) for i in range(20)))')
  smtp_port=$(free_port); smtps_port=$(free_port); pop3_port=$(free_port); pop3s_port=$(free_port)
  make_certificates
  write_exim_config
  write_dovecot_config

  setsid exim4 -C "$dir/exim/exim.conf" -bdf -odi >"$dir/exim/stdout.log" 2>&1 </dev/null &
  echo $! >"$dir/exim/exim.pid"
  dovecot -c "$dir/dovecot/dovecot.conf" >"$dir/dovecot/stdout.log" 2>&1 </dev/null \
    || { cat "$dir/dovecot/stdout.log" >&2; stop; die "dovecot did not start"; }

  local i port
  for port in "$smtp_port" "$smtps_port" "$pop3_port" "$pop3s_port" "$untrusted_host:$smtp_port" \
    "$clear_host:$smtp_port" "$untrusted_host:$pop3_port" "$clear_host:$pop3_port"; do
    for ((i = 0; i < 200; i++)); do port_open "$port" && break; sleep 0.05; done
    if ! port_open "$port"; then
      cat "$dir/exim/stdout.log" "$dir/exim/log/"* "$dir/dovecot/stdout.log" "$dir/dovecot/dovecot.log" >&2 2>/dev/null || true
      stop
      die "port $port did not open (server logs above)"
    fi
  done

  {
    printf 'export ZUN_MAIL_HOST=127.0.0.1 ZUN_SMTP_PORT=%q ZUN_SMTPS_PORT=%q ZUN_POP3_PORT=%q ZUN_POP3S_PORT=%q\n' \
      "$smtp_port" "$smtps_port" "$pop3_port" "$pop3s_port"
    printf 'export ZUN_MAIL_USER=%q ZUN_MAIL_PASSWORD=%q ZUN_MAIL_CA=%q ZUN_MAILDIR=%q\n' \
      "$mail_user" "$password" "$dir/tls/ca.crt" "$dir/mail/$mail_user/Maildir"
    printf 'export ZUN_MAIL_LOGS=%q\n' "$dir/exim/log:$dir/dovecot/dovecot.log"
    printf 'export ZUN_MAIL_HOST_UNTRUSTED=%q ZUN_MAIL_HOST_CLEAR=%q\n' "$untrusted_host" "$clear_host"
  } >"$dir/env"
  chmod 0600 "$dir/env"
  print_env
}

stop() {
  local exim master children pid i
  exim=$(cat "$dir/exim/exim.pid" 2>/dev/null || true)
  master=$(cat "$dir/dovecot/run/master.pid" 2>/dev/null || true)
  children=$(pgrep -P "${master:-0}" 2>/dev/null || true)
  # Both are told at once, so their shutdowns overlap; then each is waited for. Dovecot's master
  # takes its children down with it, and a stop is complete only when they are gone too.
  for pid in $exim $master; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in $exim $master $children; do
    for ((i = 0; i < 200; i++)); do pid_alive "$pid" || break; sleep 0.05; done
    pid_alive "$pid" && kill -KILL "$pid" 2>/dev/null || true
  done
  rm -f "$dir/exim/exim.pid" "$dir/dovecot/run/master.pid" "$dir/env"
}

case "$cmd" in
  start) start ;;
  stop) stop ;;
  env) print_env ;;
  *) echo "usage: mailservers.sh start|stop|env DIR" >&2; exit 2 ;;
esac
