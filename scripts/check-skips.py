#!/usr/bin/env python3
"""Fails a test run that skipped a test the allow-list does not name.

usage: check-skips.py CTEST_JUNIT.xml ALLOW_LIST [EXTRA_SKIPPED_NAME...]

CTEST_JUNIT.xml is ctest's --output-junit report; EXTRA names are skips outside ctest (a
script that could not run here). ALLOW_LIST holds lines "REGEX  reason" (blank lines and
"#" comments ignored): a skipped test whose full name matches a REGEX is allowed, and the
reason is printed. Prints the count of tests run and skipped; exits 1 on a skip not allowed.
"""
import re
import sys
import xml.etree.ElementTree as ET


def main():
    report, allow_path, extra = sys.argv[1], sys.argv[2], sys.argv[3:]
    allowed = []
    with open(allow_path, encoding="utf-8") as f:
        for n, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            parts = line.split(None, 1)
            if len(parts) < 2:
                sys.exit(f"check-skips: {allow_path}:{n}: a name without its reason")
            allowed.append((re.compile(parts[0]), parts[1]))
    run, skipped = 0, list(extra)
    for case in ET.parse(report).getroot().iter("testcase"):
        status = case.get("status", "")
        if case.find("skipped") is not None or status in ("notrun", "disabled"):
            skipped.append(case.get("name"))
        else:
            run += 1
    bad = []
    for name in skipped:
        reason = next((why for rx, why in allowed if rx.fullmatch(name)), None)
        if reason is None:
            bad.append(name)
        else:
            print(f"skipped (allowed: {reason}): {name}")
    print(f"tests run: {run}, skipped: {len(skipped)}")
    for name in bad:
        print(f"check-skips: {name} was skipped and {allow_path} does not allow it", file=sys.stderr)
    if bad:
        print("check-skips: a skipped test tests nothing; make it run here, or name it in the allow-list "
              "with the reason", file=sys.stderr)
    sys.exit(1 if bad else 0)


if __name__ == "__main__":
    main()
