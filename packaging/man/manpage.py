#!/usr/bin/env python3
"""Writes the manual page of a program from its own --help, at build time.

usage: manpage.py PROGRAM NAME SUMMARY VERSION OUT.1.gz

The page is the program's --help text (and, for a program with subcommands, each subcommand's
--help), so it cannot say anything the program does not. The sections around it (files,
see also) come from the table below. The gzip stream has no name or time stamp, so equal
programs give equal bytes, as Debian wants.
"""
import gzip
import re
import subprocess
import sys

FILES = {
    "exportsvc": [
        ("/etc/zun-exchange/Connection.ini", "settings: database login, journal folder, key folder (--config)"),
        ("/var/log/zun-exchange", "journals, one file per day"),
        ("/var/lib/zun-exchange/keys", "key containers"),
        ("/lib/systemd/system/srvExportSvc.service", "the unit of the package"),
    ],
    "importsvc": [
        ("/etc/zun-exchange/Connection.ini", "settings: database login, journal folder, key folder (--config)"),
        ("/var/log/zun-exchange", "journals, one file per day"),
        ("/var/lib/zun-exchange/keys", "key containers"),
        ("/lib/systemd/system/srvImportSvc.service", "the unit of the package"),
    ],
    "zunctl": [
        ("/etc/zun-exchange/Connection.ini",
         "the settings read without --config when there is no Connection.ini beside the program"),
        ("/var/lib/zun-exchange/keys", "key containers (KeyDir of the settings)"),
    ],
}
SEE_ALSO = {
    "exportsvc": "importsvc(1), zunctl(1), systemctl(1)",
    "importsvc": "exportsvc(1), zunctl(1), systemctl(1)",
    "zunctl": "exportsvc(1), importsvc(1)",
}


def help_of(program, name, args=()):
    # The program sees its bare name as argv[0], as when run from PATH, not the build folder.
    done = subprocess.run([name, *args, "--help"], executable=program, capture_output=True, text=True,
                          check=False)
    if done.returncode != 0 or not done.stdout.strip():
        sys.exit(f"manpage.py: {' '.join([program, *args])} --help failed ({done.returncode}): {done.stderr}")
    return done.stdout.rstrip("\n")


def subcommands(text):
    """The subcommand names of a command-line help text's "Subcommands:" or "Commands:" list."""
    names, inside = [], False
    for line in text.splitlines():
        if re.match(r"^(Subcommands|Commands):\s*$", line):
            inside = True
            continue
        if inside:
            m = re.match(r"^\s{1,4}([a-z][a-z0-9-]*)\b", line)
            if m:
                names.append(m.group(1))
            elif line.strip() and not line.startswith(" "):
                inside = False
    return names


def roff_text(text):
    out = []
    for line in text.splitlines():
        line = line.replace("\\", "\\e").replace("-", "\\-")
        if line.startswith((".", "'")):
            line = "\\&" + line
        out.append(line)
    return "\n".join(out)


def verbatim(text):
    return ".nf\n" + roff_text(text) + "\n.fi\n"


def main():
    program, name, summary, version, out = sys.argv[1:6]
    top = help_of(program, name)
    page = [
        f'.TH {name.upper()} 1 "" "{name} {version}" "ZUN exchange"',
        ".SH NAME",
        f"{name} \\- {roff_text(summary)}",
        ".SH DESCRIPTION",
        "The text below is the program's own \\fB\\-\\-help\\fR.",
        ".PP",
        verbatim(top).rstrip("\n"),
    ]
    subs = subcommands(top)
    if subs:
        page.append(".SH COMMANDS")
        for sub in subs:
            page += [f".SS {sub}", verbatim(help_of(program, name, [sub])).rstrip("\n")]
    page.append(".SH FILES")
    for path, what in FILES.get(name, []):
        page += [".TP", f"\\fI{roff_text(path)}\\fR", roff_text(what)]
    page += [".SH SEE ALSO", SEE_ALSO.get(name, "")]
    data = ("\n".join(page) + "\n").encode("utf-8")
    with open(out, "wb") as f:
        with gzip.GzipFile(filename="", mode="wb", fileobj=f, compresslevel=9, mtime=0) as z:
            z.write(data)


if __name__ == "__main__":
    main()
