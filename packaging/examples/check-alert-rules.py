#!/usr/bin/env python3
"""Checks alert rules against the metrics files the services wrote.

usage: check-alert-rules.py RULES.yml METRICS.prom...

Parses RULES.yml as Prometheus rule groups (every rule an alert with an expression, labels and
annotations of text) and fails, naming the rule, when an expression names a metric that none
of the METRICS files holds, or names none at all. Exit 0 when every rule passes.
"""
import re
import sys

import yaml

# PromQL words that are not metric names: operators, modifiers and aggregation clauses.
KEYWORDS = {"and", "or", "unless", "by", "without", "on", "ignoring", "group_left", "group_right",
            "bool", "offset", "atan2", "inf", "nan"}


def metric_names(expr):
    """The metric names an expression selects: identifiers that are not functions, keywords,
    label names or values, durations or template text."""
    text = re.sub(r'"(?:[^"\\]|\\.)*"|\'(?:[^\'\\]|\\.)*\'', '""', expr)  # strings
    text = re.sub(r"\{[^}]*\}", "", text)                                # label matchers
    text = re.sub(r"\[[^\]]*\]", "", text)                               # range and subquery windows
    # Label lists of by/without/on/ignoring/group_left/group_right.
    text = re.sub(r"\b(by|without|on|ignoring|group_left|group_right)\s*\([^)]*\)", " ", text)
    names = []
    for m in re.finditer(r"[A-Za-z_:][A-Za-z0-9_:]*", text):
        word = m.group(0)
        rest = text[m.end():].lstrip()
        if word.lower() in KEYWORDS or rest.startswith("("):
            continue
        if re.fullmatch(r"\d+[smhdwy]", word) or text[max(0, m.start() - 1)].isdigit():
            continue  # a duration such as 5m, or the exponent of a number
        names.append(word)
    return names


def written_names(paths):
    names = set()
    for path in paths:
        with open(path, encoding="utf-8") as f:
            for line in f:
                m = re.match(r"# TYPE ([A-Za-z_:][A-Za-z0-9_:]*) ", line)
                if m:
                    names.add(m.group(1))
    return names


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    with open(sys.argv[1], encoding="utf-8") as f:
        doc = yaml.safe_load(f)
    written = written_names(sys.argv[2:])
    if not written:
        sys.exit("check-alert-rules: the metrics files hold no metric")
    problems, count = [], 0
    groups = doc.get("groups") if isinstance(doc, dict) else None
    if not isinstance(groups, list) or not groups:
        sys.exit("check-alert-rules: no rule groups in " + sys.argv[1])
    for group in groups:
        for rule in group.get("rules") or []:
            count += 1
            name = rule.get("alert")
            expr = rule.get("expr")
            if not name or not isinstance(expr, str):
                problems.append(f"rule {count}: an alert needs a name and an expression")
                continue
            for key in ("labels", "annotations"):
                if not all(isinstance(v, str) for v in (rule.get(key) or {}).values()):
                    problems.append(f"{name}: every value of {key} must be text")
            used = metric_names(expr)
            if not used:
                problems.append(f"{name}: the expression names no metric: {expr}")
            for metric in used:
                if metric not in written:
                    problems.append(f"{name}: {metric} is not written by the services")
            print(f"{name}: {', '.join(sorted(set(used)))}")
    if count == 0:
        problems.append("no rules")
    for p in problems:
        print("check-alert-rules: " + p, file=sys.stderr)
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
