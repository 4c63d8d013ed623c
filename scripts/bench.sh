#!/usr/bin/env bash
# Installs what is needed, builds, starts a private PostgreSQL cluster with the reference OC
# database as a template, runs every benchmark (build/bin/bench_*) and prints one table of
# their figures: figure, value, target, met or missed. Each benchmark's full output stays in
# the run's folder, named at the end. Stops what it started; exits non-zero when a target is
# missed or a benchmark fails. Arguments name benchmarks to run (e.g. bench_export); none
# runs them all.
cd "$(dirname "$0")/.."
. scripts/steps.sh
root=$(pwd)

step "install Debian packages"
scripts/install-deps.sh
step "build the benchmarks"
scripts/build.sh $(cd bench && ls bench_*.cpp | sed 's/\.cpp$//')

step "start a private PostgreSQL cluster"
work=$(mktemp -d /tmp/zun-bench.XXXXXX)
chmod 755 "$work"
at_exit 'rm -rf "$work"'
at_exit '"$root/scripts/pgcluster.sh" stop "$work/pg" >/dev/null 2>&1'
pg_env=$(scripts/pgcluster.sh start "$work/pg")
eval "$pg_env"

step "load the reference OC database as the benchmarks' template"
createdb zun_template
PGDATABASE=zun_template db/load.sh >"$work/load.log" 2>&1 || { cat "$work/load.log" >&2; exit 1; }
export ZUN_TEST_TEMPLATE_DB=zun_template
export ZUN_TEST_WORK_DIR="$work"

if (($# > 0)); then benches=("$@"); else
  benches=()
  for b in build/bin/bench_*; do benches+=("$(basename "$b")"); done
fi
failed=0
for b in "${benches[@]}"; do
  step "run $b"
  set +e
  "build/bin/$b" >"$work/$b.out" 2>&1
  rc=$?
  set -e
  echo "exit=$rc" >>"$work/$b.out"
  ((rc == 0)) || failed=1
  grep '^figure:' "$work/$b.out" | sed 's/^/  /' || true
  ((rc <= 1)) || { echo "  $b failed (exit code $rc):"; tail -5 "$work/$b.out" | sed 's/^/    /'; }
done

step "summary"
python3 - "$work" "${benches[@]}" <<'PY'
import re, sys
work, benches = sys.argv[1], sys.argv[2:]
# "figure: NAME[:] VALUE UNIT ... (target OP LIMIT)": the first number is the value.
line_re = re.compile(r'^figure:\s+([A-Za-z0-9_]+):?\s+(.*)$')
target_re = re.compile(r'target\s*(<=|>=|<|>)\s*([0-9.]+)')
rows = []
for b in benches:
    text = open(f"{work}/{b}.out", encoding="utf-8", errors="replace").read()
    rc = int(re.search(r'^exit=(\d+)$', text, re.M).group(1))
    got = False
    for line in text.splitlines():
        m = line_re.match(line)
        if not m:
            continue
        got = True
        name, rest = m.groups()
        value = rest.split(' (')[0].strip()
        t = target_re.search(rest)
        target, verdict = "", ""
        num = re.match(r'[-+]?[0-9]*\.?[0-9]+', value)
        if t and num:
            op, limit = t.group(1), float(t.group(2))
            v = float(num.group(0))
            ok = {'<=': v <= limit, '>=': v >= limit, '<': v < limit, '>': v > limit}[op]
            target, verdict = f"{op} {t.group(2)}", "met" if ok else "MISSED"
        rows.append((b, name, value, target, verdict))
    if rc > 1 or not got:
        rows.append((b, "(run)", f"exit code {rc}", "0", "FAILED"))
widths = [max(len(r[i]) for r in rows + [("benchmark", "figure", "value", "target", "result")]) for i in range(5)]
def out(r): print("  ".join(c.ljust(w) for c, w in zip(r, widths)).rstrip())
out(("benchmark", "figure", "value", "target", "result"))
for r in rows: out(r)
PY
for b in "${benches[@]}"; do cp "$work/$b.out" "build/$b.out"; done
echo "full output of each benchmark: build/<benchmark>.out"
if ((failed)); then
  step "a target was missed or a benchmark failed (see the table)"
  exit 1
fi
