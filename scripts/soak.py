#!/usr/bin/env python3
"""The soak's world, web side, fault schedule, samples and ledger (run by scripts/soak.sh).

Both services run as daemons under the unprivileged user "nobody", restarted when they exit as
systemd would. The web side is this script's own: it writes request packages with
`zunctl make-package` (plain or encrypted, some slowly in pieces, some sent again under a new
name), posts some as letters, reads every export package from the mailbox or the shared folder
with Python's own zip and XML readers, checks it and answers it with a package confirmation.
Halfway the exchange swaps: first the import takes plain packages from the shared folder and the
export mails its packages; then the import takes encrypted packages by mail (and from the shared
folder) and the export copies into its shared folder. The services read their parameters at
start, so the swap stops them with SIGTERM, drains both directions and starts them again.

The ledger trusts only what the web side itself wrote and read, the database and the folders:
a request counts as applied by a trigger that records every row offered to the request tables
(a second apply shows even though the table keeps one row), and a result counts as returned
only when the web side read it in an export package.
"""

import argparse
import collections
import datetime
import email
import email.policy
import io
import json
import os
import poplib
import pwd
import random
import re
import shutil
import signal
import smtplib
import statistics
import subprocess
import sys
import threading
import time
import uuid
import xml.etree.ElementTree as ET
import zipfile
from email.message import EmailMessage

# The slow writer's longest pause between pieces, and the import's settle time above it. An
# encrypted ".dat" carries no length that tells a cut file from a whole one, so a site sets
# [IMPORT] SettleSeconds above the longest pause of its writers; the soak does the same.
SLOWEST_PAUSE = 8
SETTLE_SECONDS = 12

EXPORT_ZIP_PASSWORD = b"HBX_EQ_NRK"  # the default [SECURITY] ExportZipPassword
FORMAT_VERSION = "2.9.5.0"
SERVICE_USER = "nobody"
GUID = re.compile(r"^\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\}$")
EXPORT_NAME = re.compile(r"^ZUNOCExport_(\d{5})(\d{2})_\d{17}\d*\.(zip|dat)$")  # numbered when the name was taken
PROBLEM = re.compile(r"(?i)error|warning|cannot|fail|refused|denied")
# The status rows a service writes when a fault ends a cycle or a stop ends a worker.
STATUS_ALLOWED = {("ERROR", "Service is terminated")}
# What a run leaves out, to see past a known defect: ZUN_SOAK_SKIP=slow,resend,decoy or fault
# kinds (pg_restart_fast, pg_restart_immediate, kill_import, kill_export, mail_down, lock_table,
# share_unreadable, disk_full). The ledger names what was left out.
# The import's list of packages waiting for another try, kept for zunctl status.
OWN_STATUS_FILE = os.path.join("import", ".importsvc-waiting.json")
SKIP = {w.strip() for w in os.environ.get("ZUN_SOAK_SKIP", "").split(",") if w.strip()}

T0 = time.monotonic()
LOG_LOCK = threading.Lock()
LOG_FILE = None


def log(text):
    stamp = datetime.datetime.now().strftime("%H:%M:%S")
    line = f"[{stamp} +{time.monotonic() - T0:7.1f}s] {text}"
    with LOG_LOCK:
        print(line, flush=True)
        if LOG_FILE:
            LOG_FILE.write(line + "\n")
            LOG_FILE.flush()


def run(args, check=True, **kw):
    r = subprocess.run(args, capture_output=True, text=True, **kw)
    if check and r.returncode != 0:
        raise RuntimeError(f"{' '.join(map(str, args))} failed ({r.returncode}): {r.stderr.strip()}")
    return r


def psql(sql, retry_for=120.0):
    """Rows of `sql` as lists of texts, run as the superuser; waits out a restarting server."""
    deadline = time.monotonic() + retry_for
    while True:
        r = subprocess.run(["psql", "-qAtX", "-v", "ON_ERROR_STOP=1", "-F", "\t", "-c", sql],
                           capture_output=True, text=True)
        if r.returncode == 0:
            return [line.split("\t") for line in r.stdout.splitlines() if line != ""]
        transient = re.search(r"could not connect|starting up|shutting down|terminating connection|"
                              r"server closed|No such file|Connection refused|not yet accepting", r.stderr)
        if not transient or time.monotonic() > deadline:
            raise RuntimeError(f"psql failed: {r.stderr.strip()}\n{sql}")
        time.sleep(1)


def sql_text(value):
    return "'" + str(value).replace("'", "''") + "'"


# ---------------------------------------------------------------- the services

class Service:
    """A service as systemd runs it: started again a moment after it ends, until stopped."""

    def __init__(self, name, program, config, out_file, uid, gid):
        self.name, self.program, self.config = name, program, config
        self.out_file, self.uid, self.gid = out_file, uid, gid
        self.proc = None
        self.lock = threading.Lock()
        self.wanted = False
        self.kill_expected = False
        self.exits = collections.Counter()  # how each run ended
        self.starts = 0
        self.thread = None

    def environment(self):
        """A bare environment, with the sanitizers' settings of a sanitized build; a suppressions
        file they name is copied beside the program, where the service's user can read it."""
        env = {"PATH": "/usr/bin:/bin", "LANG": "C.UTF-8"}
        for key, value in os.environ.items():
            if not key.endswith("SAN_OPTIONS"):
                continue
            def local_copy(m):
                copy = os.path.join(os.path.dirname(self.program), os.path.basename(m.group(2)))
                if not os.path.exists(copy):
                    shutil.copyfile(m.group(2), copy)
                    os.chmod(copy, 0o644)
                return f"{m.group(1)}suppressions={copy}"
            # Only the option itself, not print_suppressions=0 beside it.
            env[key] = re.sub(r"(^|:)suppressions=([^:]+)", local_copy, value)
        return env

    @property
    def pid(self):
        p = self.proc
        return p.pid if p and p.poll() is None else None

    def start(self):
        self.wanted = True
        self.thread = threading.Thread(target=self._supervise, name=self.name, daemon=True)
        self.thread.start()
        for _ in range(100):
            if self.pid:
                return
            time.sleep(0.05)

    def _supervise(self):
        while self.wanted:
            with open(self.out_file, "ab") as out:
                with self.lock:
                    self.kill_expected = False
                    self.proc = subprocess.Popen(
                        [self.program, "--config", self.config], stdin=subprocess.DEVNULL, stdout=out,
                        stderr=subprocess.STDOUT, user=self.uid, group=self.gid, extra_groups=[],
                        env=self.environment(),
                        start_new_session=True)
                    self.starts += 1
                rc = self.proc.wait()
            if rc == -signal.SIGKILL and self.kill_expected:
                self.exits["killed by the soak (kill -9)"] += 1
            elif rc == 0 and not self.wanted:
                self.exits["stopped (SIGTERM)"] += 1
            elif rc < 0:
                self.exits[f"ended by signal {signal.Signals(-rc).name}"] += 1
                log(f"{self.name} ended by signal {signal.Signals(-rc).name}")
            else:
                self.exits[f"exited with {rc}"] += 1
                log(f"{self.name} exited with code {rc}")
            if self.wanted:
                time.sleep(2)  # RestartSec

    def kill9(self):
        with self.lock:
            p = self.proc
            if p and p.poll() is None:
                self.kill_expected = True
                os.kill(p.pid, signal.SIGKILL)
                return p.pid
        return None

    def stop(self, timeout=90):
        """SIGTERM and wait; False when it had to be killed."""
        self.wanted = False
        ok = True
        with self.lock:
            p = self.proc
        if p and p.poll() is None:
            p.send_signal(signal.SIGTERM)
            try:
                p.wait(timeout)
            except subprocess.TimeoutExpired:
                ok = False
                self.kill_expected = True
                p.kill()
        if self.thread:
            self.thread.join(10)
        return ok


# ---------------------------------------------------------------- the soak

class Soak:
    def __init__(self, a):
        self.a = a
        # The faults draw from one generator, the web side from another: the schedule of faults
        # is the seed's alone, whatever the web side's threads happen to do meanwhile.
        self.frng = random.Random(a.seed)
        self.rng = random.Random(a.seed * 7919 + 1)
        self.minutes = a.minutes
        self.work = a.work
        self.world = os.path.join(a.work, "world")
        self.web = os.path.join(a.work, "web")
        self.zunctl = os.path.join(a.bin, "zunctl")
        self.failures = []
        self.notes = []
        self.stop_all = threading.Event()
        self.writing = threading.Event()       # the web side writes new requests
        self.confirming = True                 # ... and answers the export packages it read
        self.paused = False
        self.write_lock = threading.Lock()
        self.mailbox_lock = threading.Lock()
        self.lock = threading.RLock()
        # what the web side wrote and sent
        self.packages = {}          # package id -> dict
        self.requests = {}          # (kind, request id) -> package id
        self.next_request = 1
        self.last_name_ms = 0
        self.decoys = set()         # file names put into the shared folder to be refused
        self.slow_threads = []
        self.letters_pending = []   # (package id, file path) waiting for the mail server
        # what the web side read
        self.exports_read = collections.Counter()   # OC package id -> times read
        self.results_seen = collections.defaultdict(set)  # (kind, request id) -> states seen
        self.confirms_seen = set()  # web package ids the OC confirmed
        self.to_confirm = []        # OC package ids read and not yet answered
        self.bad_exports = []
        self.faults = []            # (time, kind, detail)
        self.samples = []           # (t, service, pid, rss kB, fds, threads, sessions)
        self.phase = 1
        self.env = {k: os.environ[k] for k in os.environ if k.startswith("ZUN_MAIL") or k.startswith("ZUN_SMTP")
                    or k.startswith("ZUN_POP3")}

    # ------------------------------------------------------------ set-up

    def setup(self):
        pw = pwd.getpwnam(SERVICE_USER)
        self.uid, self.gid = pw.pw_uid, pw.pw_gid
        for d in ("", "keys", "log", "share_in", "import", "export", "share_out", "bin"):
            os.makedirs(os.path.join(self.world, d), exist_ok=True)
        for d in ("", "made", "keys", "spec", "sent"):
            os.makedirs(os.path.join(self.web, d), exist_ok=True)
        # The import folder on a file system of its own, small enough to fill.
        imp = os.path.join(self.world, "import")
        self.small_fs = run(["mount", "-t", "tmpfs", "-o", "size=16m,mode=0755", "tmpfs", imp], check=False).returncode == 0
        if not self.small_fs:
            self.notes.append("the import folder could not be mounted as a small file system: no disk-full fault")
        # The services' own copies: the build folder may lie where "nobody" cannot reach.
        for program in ("exportsvc", "importsvc"):
            shutil.copy2(os.path.join(self.a.bin, program), os.path.join(self.world, "bin", program))
        user_hex = run([self.zunctl, "encrypt-credential", "zun"]).stdout.strip()
        pass_hex = run([self.zunctl, "encrypt-credential", self.a.app_password]).stdout.strip()
        self.ini = os.path.join(self.world, "Connection.ini")
        with open(self.ini, "w") as f:
            f.write(f"""[CONNECTION_OC]
Server=127.0.0.1:{os.environ['PGPORT']}/zun
OraHome=0
Scheme=zun
UserName={user_hex}
Password={pass_hex}

[LOG]
LogOutPath={self.world}/log
LogInPath={self.world}/log
ExtendedLog=1

[SECURITY]
KeyDir={self.world}/keys

[MAIL]
CAFile={self.env['ZUN_MAIL_CA']}

[IMPORT]
SettleSeconds={SETTLE_SECONDS}
""")
        os.chmod(self.ini, 0o600)
        self.web_ini = os.path.join(self.web, "web.ini")
        with open(self.web_ini, "w") as f:
            f.write(f"[SECURITY]\nKeyDir={self.web}/keys\n")
        self.import_pub = os.path.join(self.web, "oc_import.pub")
        with open(self.import_pub, "w") as f:
            f.write(run([self.zunctl, "--config", self.ini, "keygen", "ZUN_OC_IMPORT"]).stdout)
        os.chmod(os.path.join(self.world, "keys"), 0o700)
        run(["chown", "-R", f"{self.uid}:{self.gid}", self.world])

        self.emitent, self.filial = psql("SELECT id_emitent, id_filial FROM zun.v_zun_emitent_params")[0]
        self.emitent, self.filial = int(self.emitent), int(self.filial)
        user, password = self.env["ZUN_MAIL_USER"], self.env["ZUN_MAIL_PASSWORD"]
        params = {
            "FolderSharing": f"{self.world}/share_out", "FolderExport": f"{self.world}/export",
            "Interval": "5", "RepeatEveryTimeHMS": "0", "ScheduleType": "0", "IsAutoStart": "1",
            "SAVE_TO_BACKUP": "1", "EnableExportEncrypt": "0",
            "SMTPServer": self.env["ZUN_MAIL_HOST"], "SMTPPort": self.env["ZUN_SMTPS_PORT"], "SMTPSsl": "1",
            "SMTPUseAuthentication": "1", "SMTPSender": "oc@localhost", "SMTPGet": f"{user}@localhost",
            "CIntervalOCInSrvc": "3000", "FolderSharingOCIn": f"{self.world}/share_in/",
            "CFolderOCImport": f"{self.world}/import/",
            "POP3Server": self.env["ZUN_MAIL_HOST"], "POP3Port": self.env["ZUN_POP3S_PORT"], "POP3Ssl": "1",
        }
        sql = [f"SELECT zun_export_out_pack.set_zun_param({sql_text(k)}, {sql_text(v)});" for k, v in params.items()]
        for key, value in (("SMTPLogin", user), ("POP3Login", user), ("SMTPPass", password), ("POP3Pass", password)):
            sql.append(f"SELECT zun_export_out_pack.set_zun_param({sql_text(key)}, zun.xor_scramble({sql_text(value)}));")
        self.set_phase_params(1, sql)
        # A small OC the requests can name, and the ledger of every request row offered.
        psql("""
          INSERT INTO zun.services (service_id, name) VALUES (1, 'Fuel 95'), (2, 'Diesel');
          INSERT INTO zun.clients (id, client_type, name) VALUES (1, 1, 'Firm One'), (2, 2, 'Ivan');
          INSERT INTO zun.cards_oc (graph_num, client_id, state, holder)
            VALUES ('782600000011', 1, 0, 'HOLDER'), ('782600000021', 2, 0, NULL);
          INSERT INTO zun.purses (card_id, service_id, balance, quota)
            SELECT id, 1, 100, 50 FROM zun.cards_oc;
          CREATE TABLE zun.soak_offers (kind text NOT NULL, request_id integer NOT NULL,
                                        at timestamp NOT NULL DEFAULT clock_timestamp());
          GRANT INSERT ON zun.soak_offers TO zun;
          CREATE FUNCTION zun.soak_offer() RETURNS trigger LANGUAGE plpgsql AS $$
          BEGIN
            INSERT INTO zun.soak_offers (kind, request_id) VALUES (TG_TABLE_NAME, NEW.request_id);
            RETURN NEW;
          END $$;
          CREATE TRIGGER soak_offer BEFORE INSERT ON zun.recharge_requests FOR EACH ROW EXECUTE FUNCTION zun.soak_offer();
          CREATE TRIGGER soak_offer BEFORE INSERT ON zun.debit_requests FOR EACH ROW EXECUTE FUNCTION zun.soak_offer();
        """)
        self.services = {
            name: Service(name, os.path.join(self.world, "bin", name), self.ini,
                          os.path.join(self.world, "log", f"{name}.out"), self.uid, self.gid)
            for name in ("exportsvc", "importsvc")}

    def set_phase_params(self, phase, extra=()):
        values = {"TypeChange": "1", "Pop3EnableOCIn": "0", "EnableImportEncrypt": "0"} if phase == 1 else \
                 {"TypeChange": "0", "Pop3EnableOCIn": "1", "EnableImportEncrypt": "1"}
        sql = list(extra) + [f"SELECT zun_export_out_pack.set_zun_param({sql_text(k)}, {sql_text(v)});"
                             for k, v in values.items()]
        psql("\n".join(sql))

    # ------------------------------------------------------------ the web side: writing

    def new_name_time(self):
        with self.lock:
            ms = max(int(time.time() * 1000), self.last_name_ms + 1)
            self.last_name_ms = ms
        return datetime.datetime.fromtimestamp(ms / 1000)

    def file_name(self, when, encrypted):
        stamp = when.strftime("%Y%m%d%H%M%S") + f"{when.microsecond // 1000:03d}"
        return f"ZUNWebExport_{self.emitent:05d}{self.filial:02d}_{stamp}.{'dat' if encrypted else 'zip'}"

    def make_package(self, requests, confirms, encrypted):
        """Writes a package with zunctl make-package; (package id, path)."""
        package_id = "{" + str(uuid.UUID(int=self.rng.getrandbits(128))).upper() + "}"
        now = datetime.datetime.now().strftime("%Y-%m-%dT%H:%M:%SZ")
        sections = []
        recharges = [r for r in requests if r[0] == "recharge_requests"]
        debits = [r for r in requests if r[0] == "debit_requests"]
        if recharges:
            sections.append({"name": "RECHARGE_LIST", "records": [
                {"Id": rid, "ClientId": 1, "ClientType": 1, "CardNumber": "782600000011", "Amount": amount,
                 "ServiceId": 1, "DateCreate": now} for _, rid, amount in recharges]})
        if debits:
            sections.append({"name": "DEBIT_LIST", "records": [
                {"Id": rid, "ClientId": 2, "ClientType": 2, "CardNumber": "782600000021", "Amount": amount,
                 "ServiceId": 1, "DateCreate": now} for _, rid, amount in debits]})
        if confirms:
            sections.append({"name": "PACKAGE_CONFIRM_LIST", "records": [
                {"ID": oc_id, "PackagesReceipt": now, "PackagesCount": 1, "PackagesState": 1} for oc_id in confirms]})
        spec = {"package_id": package_id, "sections": sections}
        return package_id, self.run_make_package(spec, encrypted, package_id)

    def run_make_package(self, spec, encrypted, package_id):
        """The package of spec, created now; the path of the file, kept by the web side."""
        when = self.new_name_time()
        spec["created"] = when.strftime("%Y-%m-%dT%H:%M:%S.") + f"{when.microsecond // 1000:03d}"
        spec_path = os.path.join(self.web, "spec", package_id.strip("{}") + ".json")
        with open(spec_path, "w") as f:
            json.dump(spec, f)
        out = os.path.join(self.web, "made")
        args = [self.zunctl, "--config", self.web_ini, "make-package", spec_path, out,
                "--emitent", str(self.emitent), "--filial", str(self.filial)]
        if encrypted:
            args += ["--encrypt-for", self.import_pub]
        path = run(args).stdout.strip()
        kept = os.path.join(self.web, "sent", os.path.basename(path))
        os.replace(path, kept)
        return kept

    def deliver_to_share(self, data, name, slow):
        target = os.path.join(self.world, "share_in", name)
        if not slow:
            # Written under its name in one go, as a writer on another machine does.
            with open(target, "wb") as f:
                os.fchown(f.fileno(), self.uid, self.gid)
                f.write(data)
            return
        # In pieces, the file closed between them, with pauses of several seconds.
        cuts = sorted(self.rng.sample(range(1, len(data)), 2)) if len(data) > 3 else [len(data)]
        pieces = [data[i:j] for i, j in zip([0] + cuts, cuts + [len(data)])]
        pauses = [self.rng.uniform(3, SLOWEST_PAUSE) for _ in pieces]

        def write_slowly():
            for n, piece in enumerate(pieces):
                with open(target, "ab" if n else "wb") as f:
                    if n == 0:
                        os.fchown(f.fileno(), self.uid, self.gid)
                    f.write(piece)
                if n + 1 < len(pieces):
                    time.sleep(pauses[n])
        t = threading.Thread(target=write_slowly, daemon=True)
        t.start()
        self.slow_threads.append(t)

    def send_letter(self, path):
        subject = run([self.zunctl, "--config", self.web_ini, "sign-subject", "WebExport",
                       str(self.emitent), str(self.filial)]).stdout.strip()
        m = EmailMessage()
        m["From"], m["To"], m["Subject"] = "web@localhost", f"{self.env['ZUN_MAIL_USER']}@localhost", subject
        m.set_content("package")
        with open(path, "rb") as f:
            m.add_attachment(f.read(), maintype="application", subtype="octet-stream",
                             filename=os.path.basename(path))
        with smtplib.SMTP(self.env["ZUN_MAIL_HOST"], int(self.env["ZUN_SMTP_PORT"]), timeout=20) as s:
            s.send_message(m)

    def flush_letters(self):
        with self.lock:
            pending, self.letters_pending = self.letters_pending, []
        left = []
        for package_id, path in pending:
            try:
                self.send_letter(path)
                with self.lock:
                    self.packages[package_id]["sent"] += 1
            except (OSError, smtplib.SMTPException):
                left.append((package_id, path))
        with self.lock:
            self.letters_pending = left + self.letters_pending

    def write_one(self, confirm_only=False):
        """One package of the web side: new requests and the confirmations due."""
        with self.lock:
            confirms, self.to_confirm = self.to_confirm, []
        requests = []
        if not confirm_only:
            for _ in range(self.rng.randint(1, 4)):
                requests.append(("recharge_requests", self.take_request_id(), f"{self.rng.randint(1, 999)}.{self.rng.randint(0, 99):02d}"))
            for _ in range(self.rng.randint(0, 2)):
                requests.append(("debit_requests", self.take_request_id(), f"{self.rng.randint(1, 99)}.50"))
        if not requests and not confirms:
            return
        encrypted = self.phase == 2
        roll = self.rng.random()
        if self.phase == 1:
            channel = "share" if roll < 0.8 else "slow"
        else:
            channel = "mail" if roll < 0.6 else ("share" if roll < 0.88 else "slow")
        if channel in SKIP:
            channel = "share"
        package_id, path = self.make_package(requests, confirms, encrypted)
        with self.lock:
            self.packages[package_id] = {"path": path, "spec": os.path.join(self.web, "spec", package_id.strip("{}") + ".json"), "channel": channel, "encrypted": encrypted, "sent": 0,
                                         "requests": [(k, r) for k, r, _ in requests], "confirms": confirms,
                                         "resent": 0}
            for k, r, _ in requests:
                self.requests[(k, r)] = package_id
        self.send(package_id, path, channel, os.path.basename(path))
        return package_id

    def send(self, package_id, path, channel, name):
        if channel == "mail":
            with self.lock:
                self.letters_pending.append((package_id, path))
            self.flush_letters()
            return
        with open(path, "rb") as f:
            data = f.read()
        self.deliver_to_share(data, name, channel == "slow")
        with self.lock:
            self.packages[package_id]["sent"] += 1

    def resend_one(self):
        """A package already sent, sent again under a new name: the same package id and
        records, written anew with a new creation time (a web side that lost track of it)."""
        encrypted = self.phase == 2
        with self.lock:
            done = [pid for pid, p in self.packages.items() if p["encrypted"] == encrypted and p["sent"] > 0]
        if not done:
            return
        package_id = self.rng.choice(sorted(done))
        p = self.packages[package_id]
        with open(p["spec"]) as f:
            spec = json.load(f)
        path = self.run_make_package(spec, encrypted, package_id)
        with self.lock:
            p["resent"] += 1
        channel = "mail" if self.phase == 2 and self.rng.random() < 0.5 else "share"
        self.send(package_id, path, channel, os.path.basename(path))

    def decoy(self):
        """A file the import must refuse into "Error": an encrypted package that is not one."""
        name = self.file_name(self.new_name_time(), True)
        with open(os.path.join(self.world, "share_in", name), "wb") as f:
            os.fchown(f.fileno(), self.uid, self.gid)
            f.write(bytes(self.rng.getrandbits(8) for _ in range(700)))
        with self.lock:
            self.decoys.add(name)
        log(f"web: decoy {name} (not a package) put into the shared folder")

    def take_request_id(self):
        with self.lock:
            rid = self.next_request
            self.next_request += 1
        return rid

    def writer(self):
        while not self.stop_all.is_set():
            with self.write_lock:
                if not self.paused:
                    try:
                        self.flush_letters()
                        if self.writing.is_set():
                            roll = self.rng.random()
                            if roll < 0.08 and "resend" not in SKIP:
                                self.resend_one()
                            elif self.phase == 2 and "decoy" not in SKIP and (not self.decoys or roll < 0.12
                                                                               and len(self.decoys) < 2):
                                self.decoy()
                            else:
                                self.write_one()
                        elif self.confirming:
                            self.write_one(confirm_only=True)
                    except Exception as e:  # a failed write is the test's own fault: stop loudly
                        self.fail(f"web side could not write a package: {e}")
                        self.stop_all.set()
                        return
            time.sleep(self.rng.uniform(1.5, 4.0))

    def pause_writer(self, paused):
        """Paused, the web side writes nothing at all, confirmations included; returns once a
        package being written is out of its hands."""
        with self.write_lock:
            self.paused = paused

    # ------------------------------------------------------------ the web side: reading

    def read_export(self, data, name, channel):
        m = EXPORT_NAME.match(name)
        problems = []
        if not m:
            problems.append("name is not an export package name")
        elif (int(m.group(1)), int(m.group(2))) != (self.emitent, self.filial):
            problems.append("name carries another emitent or filial")
        try:
            z = zipfile.ZipFile(io.BytesIO(data))
            names = z.namelist()
            docs = [n for n in names if n.startswith("ZUNOCExport_") and n.endswith(".xml")]
            if len(docs) != 1 or "XmlOrderList.xml" not in names:
                raise ValueError(f"entries {names}")
            doc = ET.fromstring(z.read(docs[0], pwd=EXPORT_ZIP_PASSWORD))
            order = ET.fromstring(z.read("XmlOrderList.xml", pwd=EXPORT_ZIP_PASSWORD))
        except Exception as e:
            self.bad_exports.append((name, f"not readable: {e}"))
            log(f"web: export package {name} is not readable: {e}")
            return
        package_id = doc.get("PackageId", "")
        if doc.tag != "RequestsData" or order.tag != "XmlOrderList":
            problems.append(f"roots {doc.tag}, {order.tag}")
        if not GUID.match(package_id):
            problems.append(f"package id {package_id!r}")
        for root in (doc, order):
            if root.get("Version") != FORMAT_VERSION or root.get("Emitent") != str(self.emitent) \
                    or root.get("Filial") != str(self.filial) or root.get("PackageId") != package_id:
                problems.append(f"header of {root.tag}: {dict(root.attrib)}")
        files = order.findall("./NewData/File")
        if len(files) != 1 or files[0].text != docs[0]:
            problems.append("order list does not name the data document")
        results, confirms = [], []
        for section in doc:
            for record in section:
                if record.tag in ("DR_STATE", "DD_STATE"):
                    kind = "recharge_requests" if record.tag == "DR_STATE" else "debit_requests"
                    results.append(((kind, int(record.findtext("DR_Request_ID"))), record.findtext("Request_State_ID")))
                elif record.tag == "PACKAGE_CONFIRM":
                    confirms.append(record.findtext("ID"))
        if problems:
            self.bad_exports.append((name, "; ".join(problems)))
            log(f"web: export package {name} fails its checks: {'; '.join(problems)}")
            return
        with self.lock:
            self.exports_read[package_id] += 1
            for key, state in results:
                self.results_seen[key].add(state)
            self.confirms_seen.update(confirms)
            self.to_confirm.append(package_id)

    def read_share_out(self):
        folder = os.path.join(self.world, "share_out")
        try:
            names = sorted(os.listdir(folder))
        except OSError:
            return
        for name in names:
            if name.startswith("."):
                continue  # a copy still being written under its hidden name
            path = os.path.join(folder, name)
            try:
                with open(path, "rb") as f:
                    data = f.read()
                os.unlink(path)
            except OSError:
                continue
            self.read_export(data, name, "share")

    def read_mailbox(self):
        """Takes the OC's package letters; leaves every other letter (the import's) alone."""
        with self.mailbox_lock:
            return self._read_mailbox()

    def _read_mailbox(self):
        try:
            box = poplib.POP3(self.env["ZUN_MAIL_HOST"], int(self.env["ZUN_POP3_PORT"]), timeout=20)
        except OSError:
            return False
        try:
            box.user(self.env["ZUN_MAIL_USER"])
            box.pass_(self.env["ZUN_MAIL_PASSWORD"])
            count = len(box.list()[1])
            for n in range(1, count + 1):
                head = email.message_from_bytes(b"\r\n".join(box.top(n, 0)[1]), policy=email.policy.default)
                if not str(head.get("Subject", "")).startswith("OCExport"):
                    continue
                letter = email.message_from_bytes(b"\r\n".join(box.retr(n)[1]), policy=email.policy.default)
                for part in letter.iter_attachments():
                    self.read_export(part.get_payload(decode=True), part.get_filename() or "", "mail")
                box.dele(n)
            box.quit()
            return True
        except (OSError, poplib.error_proto) as e:
            log(f"web: mailbox read interrupted: {e}")
            try:
                box.close()
            except OSError:
                pass
            return False

    def reader(self):
        while not self.stop_all.is_set():
            self.read_share_out()
            if self.phase == 1:
                self.read_mailbox()
            time.sleep(1.0)

    def letters_in_box(self, marker):
        """Letters in the Maildir whose subject starts with marker."""
        found = 0
        maildir = self.env["ZUN_MAILDIR"]
        for sub in ("new", "cur"):
            try:
                names = os.listdir(os.path.join(maildir, sub))
            except OSError:
                continue
            for name in names:
                try:
                    with open(os.path.join(maildir, sub, name), "rb") as f:
                        head = email.message_from_binary_file(f, policy=email.policy.default)
                    if str(head.get("Subject", "")).startswith(marker):
                        found += 1
                except OSError:
                    pass
        return found

    # ------------------------------------------------------------ faults

    def fault_durations(self):
        long_run = self.minutes >= 10
        return {"mail": 60 if long_run else 20, "disk": 60 if long_run else 20,
                "lock": 45 if long_run else 20, "unreadable": 40 if long_run else 15}

    def pg(self, *args):
        bindir = sorted((d for d in os.listdir("/usr/lib/postgresql")), key=lambda v: [int(x) for x in v.split(".")])[-1]
        pg_ctl = f"/usr/lib/postgresql/{bindir}/bin/pg_ctl"
        return run(["runuser", "-u", "postgres", "--", pg_ctl, "-D", os.path.join(self.a.pg_dir, "data"),
                    "-l", os.path.join(self.a.pg_dir, "server.log"), *args], check=False)

    def fault(self, kind):
        d = self.fault_durations()
        detail = ""
        if kind == "pg_restart_fast":
            r = self.pg("-m", "fast", "-w", "-t", "120", "restart")
            detail = "pg_ctl restart -m fast" + ("" if r.returncode == 0 else f" failed: {r.stderr.strip()}")
        elif kind == "pg_restart_immediate":
            down = round(self.frng.uniform(1, 8), 1)
            self.pg("-m", "immediate", "-w", "stop")
            time.sleep(down)
            r = self.pg("-o", f"-p {os.environ['PGPORT']}", "-w", "-t", "120", "start")
            detail = f"stop -m immediate, down {down} s, start" + ("" if r.returncode == 0 else f" failed: {r.stderr.strip()}")
        elif kind in ("kill_import", "kill_export"):
            svc = self.services["importsvc" if kind == "kill_import" else "exportsvc"]
            pid = svc.kill9()
            detail = f"kill -9 {svc.name} pid {pid}" if pid else f"{svc.name} was not running"
        elif kind == "mail_down":
            self.mail_stop()
            self.log_fault(kind, f"mail servers stopped for {d['mail']} s")
            time.sleep(d["mail"])
            self.mail_start()
            return
        elif kind == "disk_full":
            filler = os.path.join(self.world, "import", ".soak-filler")
            st = os.statvfs(os.path.join(self.world, "import"))
            with open(filler, "wb", buffering=0) as f:
                try:
                    os.posix_fallocate(f.fileno(), 0, st.f_bavail * st.f_frsize)
                except OSError:
                    pass
                try:  # the last blocks
                    while f.write(b"\0" * 4096):
                        pass
                except OSError:
                    pass
            self.log_fault(kind, f"import file system full for {d['disk']} s")
            time.sleep(d["disk"])
            os.unlink(filler)
            return
        elif kind == "lock_table":
            table = self.frng.choice(["recharge_requests", "debit_requests"])
            seconds = d["lock"]
            self.log_fault(kind, f"LOCK TABLE zun.{table} IN EXCLUSIVE MODE held for {seconds} s")
            psql(f"BEGIN; LOCK TABLE zun.{table} IN EXCLUSIVE MODE; SELECT pg_sleep({seconds}); COMMIT;",
                 retry_for=0)
            return
        elif kind == "share_unreadable":
            which = self.frng.choice(["share_in", "share_out"])
            folder = os.path.join(self.world, which)
            os.chmod(folder, 0)
            self.log_fault(kind, f"{which} made unreadable (mode 000) for {d['unreadable']} s")
            try:
                time.sleep(d["unreadable"])
            finally:
                os.chmod(folder, 0o755)
            return
        self.log_fault(kind, detail)

    def log_fault(self, kind, detail):
        with self.lock:
            self.faults.append((time.monotonic() - T0, kind, detail))
        log(f"fault {len(self.faults)}: {kind}: {detail}")

    def mail_pids(self):
        md = self.a.mail_dir
        pids = []
        for f in (os.path.join(md, "exim", "exim.pid"), os.path.join(md, "dovecot", "run", "master.pid")):
            try:
                pids.append(int(open(f).read().strip()))
            except (OSError, ValueError):
                pass
        return pids

    def mail_stop(self):
        # Exim and Dovecot as scripts/mailservers.sh started them, stopped without removing their
        # configuration, so that they come back on the same ports.
        pids = self.mail_pids()
        for pid in pids:
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        for pid in pids:
            for _ in range(200):
                try:
                    os.kill(pid, 0)
                except ProcessLookupError:
                    break
                time.sleep(0.05)
        time.sleep(0.5)

    def mail_start(self):
        md = self.a.mail_dir
        out = open(os.path.join(md, "exim", "stdout.log"), "ab")
        exim = subprocess.Popen(["exim4", "-C", os.path.join(md, "exim", "exim.conf"), "-bdf", "-odi"],
                                stdin=subprocess.DEVNULL, stdout=out, stderr=out, start_new_session=True)
        with open(os.path.join(md, "exim", "exim.pid"), "w") as f:
            f.write(f"{exim.pid}\n")
        # A letter accepted just before the stop may still wait in the spool: one queue run
        # delivers it, so that what the server accepted reaches the mailbox as at a real site.
        subprocess.Popen(["exim4", "-C", os.path.join(md, "exim", "exim.conf"), "-qf"],
                         stdin=subprocess.DEVNULL, stdout=out, stderr=out, start_new_session=True)
        # Dovecot goes into the background: its output must not be a pipe that is waited on.
        subprocess.run(["dovecot", "-c", os.path.join(md, "dovecot", "dovecot.conf")], stdin=subprocess.DEVNULL,
                       stdout=out, stderr=out)
        for port in (self.env["ZUN_SMTP_PORT"], self.env["ZUN_POP3_PORT"]):
            for _ in range(200):
                if subprocess.run(["bash", "-c", f"exec 3<>/dev/tcp/127.0.0.1/{port}"],
                                  capture_output=True).returncode == 0:
                    break
                time.sleep(0.05)

    def fault_plan(self):
        kinds = ["pg_restart_fast", "pg_restart_immediate", "kill_import", "kill_export", "mail_down",
                 "lock_table", "share_unreadable"]
        if self.small_fs:
            kinds.append("disk_full")
        kinds = [k for k in kinds if k not in SKIP]
        plan = []
        while len(plan) < 1000:
            round_ = kinds[:]
            self.frng.shuffle(round_)
            plan += round_
        return plan

    def scheduler(self, end_at, plan):
        gap = (45, 90) if self.minutes >= 10 else (6, 14)
        while time.monotonic() < end_at and not self.stop_all.is_set():
            wait = self.frng.uniform(*gap)
            if self.sleep_until(min(end_at, time.monotonic() + wait)):
                return
            if time.monotonic() >= end_at:
                return
            if self.swap_due.is_set():
                self.swap_due.clear()
                began = time.monotonic()
                self.swap()
                end_at += time.monotonic() - began  # the second half gets its full time
                continue
            self.fault(plan.pop(0))

    def sleep_until(self, t):
        while time.monotonic() < t:
            if self.stop_all.is_set():
                return True
            if self.swap_due.is_set():
                return False
            time.sleep(0.2)
        return False

    # ------------------------------------------------------------ samples

    def sampler(self):
        while not self.stop_all.is_set():
            try:
                rows = psql("SELECT application_name, count(*) FROM pg_stat_activity WHERE usename = 'zun' GROUP BY 1",
                            retry_for=0)
                sessions = {name: int(n) for name, n in rows}
            except RuntimeError:
                sessions = None
            for name, svc in self.services.items():
                pid = svc.pid
                if not pid:
                    continue
                try:
                    status = open(f"/proc/{pid}/status").read()
                    rss = int(re.search(r"VmRSS:\s+(\d+)", status).group(1))
                    threads = int(re.search(r"Threads:\s+(\d+)", status).group(1))
                    fds = len(os.listdir(f"/proc/{pid}/fd"))
                except (OSError, AttributeError):
                    continue
                n = None if sessions is None else sessions.get(name, 0)
                self.samples.append((time.monotonic() - T0, name, pid, rss, fds, threads, n))
            self.stop_all.wait(10)

    # ------------------------------------------------------------ phases

    def drain(self, timeout, reason, only=None):
        """Waits until every package the web side sent has been imported and the folders and the
        mailbox hold none; False (with a note) when the time ran out."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for t in self.slow_threads:
                t.join(max(0.0, deadline - time.monotonic()))
            self.flush_letters()
            waiting = self.packages_waiting(only)
            if not waiting:
                return True
            time.sleep(2)
        log(f"{reason}: still waiting after {timeout} s for {sorted(self.packages_waiting(only))[:8]}")
        return False

    def packages_waiting(self, only=None):
        """What keeps a drain waiting: packages sent and not imported (of `only`, when given),
        letters not yet posted, files in the shared folder, web letters in the mailbox."""
        with self.lock:
            sent = {pid for pid, p in self.packages.items() if p["sent"] > 0 and (only is None or pid in only)}
            pending = [pid for pid, _ in self.letters_pending if only is None or pid in only]
        imported = {r[0] for r in psql("SELECT package_id FROM zun.inbound_packages WHERE state = 1")}
        waiting = sent - imported
        if only is not None:
            return waiting | set(pending)
        if pending:
            waiting.add("(letters not yet sent)")
        share = [n for n in os.listdir(os.path.join(self.world, "share_in")) if not n.startswith(".")
                 and n not in self.decoys]
        if share:
            waiting.add("(files in share_in)")
        if self.letters_in_box("WebExport"):
            waiting.add("(letters in the mailbox)")
        return waiting

    def swap(self):
        log("swap: the web side pauses; the import takes what was sent")
        self.pause_writer(True)
        self.drain(max(60, self.minutes * 3), "swap")
        for svc in self.services.values():
            if not svc.stop():
                self.fail(f"{svc.name} did not stop within 90 s of SIGTERM at the swap")
        # The export's last letters are read before the exchange turns round.
        for _ in range(30):
            self.read_mailbox()
            if not self.letters_in_box("OCExport"):
                break
            time.sleep(1)
        self.phase = 2
        self.set_phase_params(2)
        log("swap: import by mail and shared folder, encrypted; export into the shared folder")
        for svc in self.services.values():
            svc.start()
        self.pause_writer(False)

    # ------------------------------------------------------------ run

    def fail(self, text):
        with self.lock:
            self.failures.append(text)

    def run(self):
        self.setup()
        log(f"world in {self.world}; web side in {self.web}; emitent {self.emitent} filial {self.filial}")
        for svc in self.services.values():
            svc.start()
        self.swap_due = threading.Event()
        threads = [threading.Thread(target=f, daemon=True, name=f.__name__)
                   for f in (self.writer, self.reader, self.sampler)]
        self.writing.set()
        for t in threads:
            t.start()
        start = time.monotonic()
        end_at = start + self.minutes * 60
        swap_at = start + self.minutes * 30
        plan = self.fault_plan()

        def swap_timer():
            while time.monotonic() < swap_at and not self.stop_all.is_set():
                time.sleep(0.5)
            self.swap_due.set()
        threading.Thread(target=swap_timer, daemon=True).start()
        self.scheduler(end_at, plan)
        if self.phase == 1:  # the swap fell due while the last fault ran
            self.swap_due.clear()
            self.swap()
        log(f"faults over ({len(self.faults)}); the web side stops writing requests and the services catch up")
        self.writing.clear()
        catch_up = time.monotonic() + max(120, self.minutes * 6)
        self.drain(catch_up - time.monotonic(), "catch-up")
        self.await_results(max(10.0, catch_up - time.monotonic()))
        # The export's last package: stop it, read what it delivered and answer it.
        if not self.services["exportsvc"].stop():
            self.fail("exportsvc did not stop within 90 s of SIGTERM")
        self.pause_writer(True)
        time.sleep(1)
        self.read_share_out()
        with self.write_lock:
            self.write_one(confirm_only=True)
        # Everything sent is waited for, not only that last confirmation: the writer may have
        # posted a package of its own just before it paused, which no drain has seen yet.
        self.drain(60, "last confirmation")
        if not self.services["importsvc"].stop():
            self.fail("importsvc did not stop within 90 s of SIGTERM")
        self.stop_all.set()
        for t in threads:
            t.join(30)
        return self.ledger()

    def await_results(self, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            # Results can come back only for what was imported; the ledger names the rest.
            imported = {r[0] for r in psql("SELECT package_id FROM zun.inbound_packages WHERE state = 1")}
            with self.lock:
                missing = [k for k, pid in self.requests.items() if pid in imported and k not in self.results_seen]
            if not missing:
                return
            time.sleep(2)
        log(f"results still missing after {timeout} s: {len(missing)}")

    # ------------------------------------------------------------ the ledger

    def ledger(self):
        rows = []

        def row(name, value, bad=False, why=None):
            rows.append((name, value, bad))
            if bad:
                self.fail(why or f"{name}: {value}")

        with self.lock:
            packages = dict(self.packages)
            requests = dict(self.requests)
        sent = {pid: p for pid, p in packages.items() if p["sent"] > 0}
        never_sent = sorted(pid for pid, p in packages.items() if p["sent"] == 0)
        channels = collections.Counter(p["channel"] for p in sent.values())
        row("web packages written", f"{len(packages)} (share {channels['share']}, in pieces {channels['slow']}, "
            f"mail {channels['mail']}, encrypted {sum(p['encrypted'] for p in sent.values())}, "
            f"sent again {sum(p['resent'] for p in packages.values())}, decoys {len(self.decoys)})")
        row("web packages never sent (mail down at the end)", len(never_sent), bool(never_sent))

        # Requests: applied exactly once, their results back at the web side.
        offers = collections.Counter()
        for kind, rid, n in psql("SELECT kind, request_id, count(*) FROM zun.soak_offers GROUP BY 1, 2"):
            offers[(kind, int(rid))] = int(n)
        stored = set()
        for kind in ("recharge_requests", "debit_requests"):
            for (rid,) in psql(f"SELECT request_id FROM zun.{kind}"):
                stored.add((kind, int(rid)))
        wanted = {k for k, pid in requests.items() if pid in sent}
        lost = sorted(k for k in wanted if offers[k] == 0 or k not in stored)
        doubled = sorted(k for k in wanted if offers[k] > 1)
        strangers = sorted(k for k in stored | set(offers) if k not in requests)
        no_result = sorted(k for k in wanted if k not in self.results_seen)
        row("requests written", f"{len(wanted)} (recharges {sum(k[0] == 'recharge_requests' for k in wanted)}, "
            f"debits {sum(k[0] == 'debit_requests' for k in wanted)})")
        row("requests applied exactly once", len(wanted) - len(lost) - len(doubled))
        row("requests lost", len(lost), bool(lost), f"requests lost: {lost[:10]}")
        row("requests applied twice", len(doubled), bool(doubled), f"requests applied twice: {doubled[:10]}")
        row("requests the web side never wrote", len(strangers), bool(strangers), f"unknown requests: {strangers[:10]}")
        row("request results back at the web side", f"{len(wanted) - len(no_result)} of {len(wanted)}",
            bool(no_result), f"results never returned: {len(no_result)}, e.g. {no_result[:10]} "
            f"(in web packages {sorted({requests[k] for k in no_result})[:5]})")

        # Web packages: imported, received as often as sent, confirmed back.
        inbound = {r[0]: (int(r[1]), int(r[2]), r[3]) for r in psql(
            "SELECT package_id, state, receipt_count, first_receipt FROM zun.inbound_packages")}
        not_imported = sorted(pid for pid in sent if inbound.get(pid, (0,))[0] != 1)
        lost_by = collections.Counter(("encrypted " if sent[pid]["encrypted"] else "") + sent[pid]["channel"]
                                      for pid in not_imported)
        row("web packages imported", f"{len(sent) - len(not_imported)} of {len(sent)}"
            + (f" (not imported, by how they were sent: {dict(sorted(lost_by.items()))})" if not_imported else ""),
            bool(not_imported),
            f"web packages not imported: {not_imported[:10]}")
        times_sent = {pid: p["sent"] for pid, p in sent.items()}
        extra = sum(max(0, inbound[pid][1] - times_sent[pid]) for pid in sent if pid in inbound)
        fewer = sorted(pid for pid in sent if pid in inbound and inbound[pid][1] < times_sent[pid]
                       and inbound[pid][0] == 1)
        row("web packages received again (sent again, or taken again after a kill)",
            sum(max(0, inbound[pid][1] - 1) for pid in sent if pid in inbound))
        row("  of them beyond what the web side sent", extra)
        row("copies never received, of packages sent more than once", len(fewer), bool(fewer),
            f"packages sent more than once of which a copy never arrived: {fewer[:10]}")
        unknown_inbound = sorted(set(inbound) - set(packages))
        row("inbound packages the web side never wrote", len(unknown_inbound), bool(unknown_inbound))

        # Export packages: delivered, read by the web side, confirmed.
        exported = {r[0]: (r[1], r[2]) for r in psql(
            "SELECT package_id, coalesce(send_date::text, ''), entered_at FROM zun.packages")}
        confirmed = {r[0] for r in psql("SELECT package_id FROM zun.package_confirmations")}
        undelivered = sorted(pid for pid, (sd, _) in exported.items() if not sd)
        unread = sorted(pid for pid, (sd, _) in exported.items() if sd and pid not in self.exports_read)
        unconfirmed = sorted(pid for pid, (sd, _) in exported.items() if sd and pid not in confirmed)
        strange = sorted(set(self.exports_read) - set(exported))
        row("export packages built", len(exported))
        row("export packages never delivered", len(undelivered), bool(undelivered), f"never delivered: {undelivered[:10]}")
        row("export packages delivered, not read by the web side", len(unread), bool(unread), f"unread: {unread[:10]}")
        row("export packages read more than once", sum(1 for n in self.exports_read.values() if n > 1))
        answered_in_lost = {c for pid in not_imported for c in packages[pid]["confirms"]}
        row("export packages unconfirmed", f"{len(unconfirmed)} ({len(set(unconfirmed) & answered_in_lost)} answered "
            f"in web packages not imported)", bool(unconfirmed), f"unconfirmed: {unconfirmed[:10]}")
        row("export packages read that the OC never built", len(strange), bool(strange))
        row("export packages failing the web side's checks", len(self.bad_exports), bool(self.bad_exports),
            f"bad export packages: {self.bad_exports[:5]}")
        # The OC's confirmation of each web package, unless it came after the last export.
        last = max((e for sd, e in exported.values() if sd), default="")
        late = [pid for pid in sent if pid in inbound and inbound[pid][2] > last]
        margin = "2 seconds"
        not_confirmed_back = [r[0] for r in psql(
            f"SELECT package_id FROM zun.inbound_packages WHERE first_receipt < "
            f"(SELECT max(entered_at) - interval '{margin}' FROM zun.packages WHERE send_date IS NOT NULL)")
            if r[0] in sent and r[0] not in self.confirms_seen]
        row("web packages confirmed by the OC", f"{sum(1 for pid in sent if pid in self.confirms_seen)} "
            f"({len(late)} came after the last export)")
        row("web packages the OC never confirmed", len(not_confirmed_back), bool(not_confirmed_back),
            f"web packages never confirmed: {sorted(not_confirmed_back)[:10]}")

        self.ledger_files(row)
        self.ledger_journals(row)
        self.ledger_status_rows(row)
        self.ledger_exits(row)
        faults = collections.Counter(k for _, k, _ in self.faults)
        if SKIP:
            self.notes.append(f"left out on purpose (ZUN_SOAK_SKIP): {', '.join(sorted(SKIP))}")
        row("faults", f"{len(self.faults)}: " + ", ".join(f"{k} {n}" for k, n in sorted(faults.items())))
        self.ledger_samples(row)

        width = max(len(r[0]) for r in rows) + 2
        print()
        print(f"== soak ledger: seed {self.a.seed}, {self.minutes} minute(s)")
        for name, value, bad in rows:
            print(f"{'!!' if bad else '  '} {name:<{width}}{value}")
        for note in self.notes:
            print(f"   note: {note}")
        if self.failures:
            print(f"\nFAIL ({len(self.failures)}):")
            for f in self.failures:
                print(f"  - {f}")
        else:
            print("\nPASS: nothing lost, doubled, left behind or leaking; no unexpected journal line")
        print(f"replay: scripts/soak.sh --minutes {self.minutes} --seed {self.a.seed}")
        return 1 if self.failures else 0

    def ledger_files(self, row):
        left, temporary, error, outbox = [], [], [], []
        for top, dirs, files in os.walk(self.world):
            rel = os.path.relpath(top, self.world)
            for name in files + dirs:
                if name.startswith(".zun-") or name.startswith("$Temp_") or name.endswith(".tmp"):
                    temporary.append(os.path.normpath(os.path.join(rel, name)))
            for name in files:
                path = os.path.normpath(os.path.join(rel, name))
                parts = path.split(os.sep)
                if parts[0] in ("log", "keys", "bin") or path in ("Connection.ini", OWN_STATUS_FILE):
                    continue
                if parts[0] == "import" and len(parts) > 2 and parts[1] == "Back":
                    continue
                if parts[0] == "export" and len(parts) > 2 and parts[1] == "Back":
                    continue
                if parts[0] == "import" and len(parts) > 2 and parts[1] == "Error":
                    error.append(name)
                    continue
                if name.startswith(".zun-"):
                    continue
                if parts[0] == "export" and (len(parts) == 3 and parts[1] == "Outbox" or len(parts) == 2) \
                        and EXPORT_NAME.match(name):
                    outbox.append(path)
                    continue
                left.append(path)
        row("files left in Temp, work or shared folders", len(left), bool(left), f"files left: {left[:10]}")
        # A letter that did not go (mail server away, the export killed while sending) leaves its
        # file in the outbox, and a copy into the shared folder that failed leaves it in the work
        # folder, as the export is meant to; the package itself is built again from the repeat
        # list. Such a file is a loss only when its package never went out after all.
        lost_outbox = []
        for path in outbox:
            package_id = self.package_id_of(os.path.join(self.world, path))
            if package_id not in self.exports_read:
                lost_outbox.append((path, package_id))
        row("export files of deliveries that failed (kept)", f"{len(outbox)} (their package delivered later: "
            f"{len(outbox) - len(lost_outbox)})", bool(lost_outbox), f"outbox files never delivered: {lost_outbox[:5]}")
        row("files under a temporary name", len(temporary), bool(temporary), f"temporary files: {temporary[:10]}")
        unexpected = sorted(n for n in error if n not in self.decoys)
        row('files in "Error"', f"{len(error)} ({len(set(error) & self.decoys)} decoys of {len(self.decoys)})",
            bool(unexpected) or not self.decoys <= set(error),
            f'"Error" holds {unexpected[:10]}; decoys missing there: {sorted(self.decoys - set(error))}')
        web_left = self.letters_in_box("WebExport") + self.letters_in_box("OCExport")
        row("package letters left in the mailbox", web_left, bool(web_left))

    @staticmethod
    def package_id_of(path):
        try:
            with zipfile.ZipFile(path) as z:
                doc = [n for n in z.namelist() if n.startswith("ZUNOCExport_")][0]
                return ET.fromstring(z.read(doc, pwd=EXPORT_ZIP_PASSWORD)).get("PackageId")
        except Exception as e:
            return f"(unreadable: {e})"

    def ledger_journals(self, row):
        allow = []
        with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "soak-journal-allow.txt")) as f:
            for line in f:
                line = line.rstrip("\n")
                if line.strip() and not line.lstrip().startswith("#"):
                    allow.append(re.compile(line))
        total, allowed = 0, collections.Counter()
        unexpected = collections.OrderedDict()
        stamp = re.compile(r"^\[\d\d:\d\d:\d\d\.\d{3}\] ")
        log_dir = os.path.join(self.world, "log")
        for name in sorted(os.listdir(log_dir)):
            path = os.path.join(log_dir, name)
            with open(path, encoding="utf-8", errors="replace") as f:
                for line in f:
                    total += 1
                    message = stamp.sub("", line.rstrip("\n"))
                    if name.endswith(".out"):
                        # Standard output and error: only what a sanitizer or a crash writes matters.
                        if re.search(r"Sanitizer|runtime error:|terminate called|Segmentation|Aborted", message):
                            unexpected.setdefault(f"{name}: {message[:160]}", [0, name])[0] += 1
                        continue
                    if not PROBLEM.search(re.sub(r"/\S*", "", message)):
                        continue  # (a path such as .../import/Error is no complaint)
                    hit = next((p.pattern for p in allow if p.search(message)), None)
                    if not hit and any(d in message for d in self.decoys):
                        hit = "(a line about a decoy the soak put there)"
                    if hit:
                        allowed[hit] += 1
                        continue
                    kind = re.sub(r"\d+", "N", re.sub(r"\{[0-9A-F-]{36}\}", "{GUID}", message))[:200]
                    unexpected.setdefault(kind, [0, name])[0] += 1
        row("journal lines", f"{total}; fault lines allowed {sum(allowed.values())}")
        if allowed:
            print("\nallowed journal lines, by pattern of scripts/soak-journal-allow.txt:")
            for pattern, n in allowed.most_common():
                print(f"  {n:6d}  {pattern}")
        row("journal lines of an unexpected kind", f"{sum(v[0] for v in unexpected.values())} in {len(unexpected)} kind(s)",
            bool(unexpected), "unexpected journal lines (see the list above the table)")
        if unexpected:
            print("\nunexpected journal lines, by kind (count, journal, the line with numbers as N):")
            for kind, (n, name) in sorted(unexpected.items(), key=lambda kv: -kv[1][0]):
                print(f"  {n:6d}  {name}: {kind}")

    def ledger_status_rows(self, row):
        rows = psql("SELECT status, message, count(*) FROM zun.service_log WHERE status <> 'SUCCESS' GROUP BY 1, 2 ORDER BY 3 DESC")
        bad = [(s, m, n) for s, m, n in rows if s == "ERROR" and (s, m) not in STATUS_ALLOWED]
        row("status rows WARNING / ERROR", f"{sum(int(n) for s, _, n in rows if s == 'WARNING')} / "
            f"{sum(int(n) for s, _, n in rows if s == 'ERROR')}")
        row("ERROR status rows of an unexpected kind", len(bad), bool(bad), f"ERROR status rows: {bad[:5]}")

    def ledger_exits(self, row):
        for name, svc in self.services.items():
            crashes = {k: n for k, n in svc.exits.items() if k.startswith("ended by signal") or k == "exited with 86"}
            row(f"{name} runs", f"{svc.starts}: " + ", ".join(f"{k} {n}" for k, n in sorted(svc.exits.items())),
                bool(crashes), f"{name} crashed: {crashes}")

    def ledger_samples(self, row):
        """First and last sample and the slope of each figure, judged on the longest life of one
        process after its warm-up: a kill restarts the figures, so runs of one pid are compared."""
        limits = {"rss kB": lambda a, b: b - a > max(16384, 0.25 * a), "fds": lambda a, b: b - a > 8,
                  "threads": lambda a, b: b - a > 4, "sessions": lambda a, b: b - a > 2}
        for name in self.services:
            mine = [s for s in self.samples if s[1] == name]
            if not mine:
                row(f"{name} samples", "none")
                continue
            by_pid = collections.defaultdict(list)
            for s in mine:
                by_pid[s[2]].append(s)
            life = max(by_pid.values(), key=len)
            warm = [s for s in life if s[0] - life[0][0] >= 60]
            for index, figure in ((3, "rss kB"), (4, "fds"), (5, "threads"), (6, "sessions")):
                values = [(s[0], s[index]) for s in warm if s[index] is not None]
                overall = f"all {len(mine)} samples: first {mine[0][index]}, last {mine[-1][index]}"
                if len(values) < 6:
                    row(f"{name} {figure}", f"{overall}; no life long enough to judge ({len(life)} samples of pid {life[0][2]})")
                    continue
                first = statistics.median(v for _, v in values[:3])
                last = statistics.median(v for _, v in values[-3:])
                ts = [t for t, _ in values]
                vs = [v for _, v in values]
                mt, mv = statistics.mean(ts), statistics.mean(vs)
                den = sum((t - mt) ** 2 for t in ts)
                slope = 60 * sum((t - mt) * (v - mv) for t, v in values) / den if den else 0.0
                grows = limits[figure](first, last) and slope > 0
                row(f"{name} {figure}", f"{overall}; pid {life[0][2]} after warm-up: first {first:g}, last {last:g}, "
                    f"slope {slope:+.1f}/min over {len(values)} samples", grows,
                    f"{name} {figure} grows: {first:g} -> {last:g} ({slope:+.1f}/min)")


def main():
    global LOG_FILE
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--work", required=True)
    p.add_argument("--bin", required=True)
    p.add_argument("--minutes", type=int, default=10)
    p.add_argument("--seed", type=int, required=True)
    p.add_argument("--pg-dir", required=True)
    p.add_argument("--mail-dir", required=True)
    p.add_argument("--app-password", required=True)
    a = p.parse_args()
    LOG_FILE = open(os.path.join(a.work, "soak.log"), "a")
    # Stopped from outside, the services it started are stopped too.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    soak = Soak(a)
    try:
        rc = soak.run()
    finally:
        soak.stop_all.set()
        for svc in getattr(soak, "services", {}).values():
            svc.stop(30)
    sys.exit(rc)


if __name__ == "__main__":
    main()
