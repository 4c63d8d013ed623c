#!/usr/bin/env python3
"""Holds every #include of the sources to the module graph that the build declares.

The USES lists of zun_module(...) in CMakeLists.txt and of zun_program(...) in
apps/CMakeLists.txt name the modules each module or program may include. CMake links
dependencies transitively, so a forbidden include would still compile; this check is what
keeps the graph honest. It also refuses a cycle among the modules, test helpers included
from library code, and includes of folders that are not modules.

Usage: check-includes.py [PROJECT_ROOT]   exits 1 and prints one line per violation.
"""
import pathlib
import re
import sys

root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)

CALL = re.compile(r"\b(zun_module|zun_program)\(\s*([A-Za-z_]+)([^)]*)\)", re.S)
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
KEYWORDS = {"USES", "PUBLIC_DEPS", "PRIVATE_DEPS"}


def declared(cmake_file):
    """{name: set of used modules} for every zun_module/zun_program call of the file."""
    result = {}
    text = re.sub(r"#[^\n]*", "", cmake_file.read_text())
    for _, name, args in CALL.findall(text):
        uses, current = set(), None
        for word in args.split():
            if word in KEYWORDS:
                current = word
            elif current == "USES":
                uses.add(word)
        result[name] = uses
    return result


modules = declared(root / "CMakeLists.txt")
programs = declared(root / "apps" / "CMakeLists.txt")
problems = []

for name, uses in list(modules.items()) + list(programs.items()):
    for used in sorted(uses - set(modules)):
        problems.append(f"{name} USES {used}, which is not a module")


def find_cycle():
    state = {}

    def visit(node, path):
        state[node] = "open"
        for nxt in sorted(modules.get(node, ())):
            if state.get(nxt) == "open":
                return path + [node, nxt]
            if nxt not in state:
                found = visit(nxt, path + [node])
                if found:
                    return found
        state[node] = "done"
        return None

    for node in sorted(modules):
        if node not in state:
            found = visit(node, [])
            if found:
                return found
    return None


cycle = find_cycle()
if cycle:
    problems.append("module cycle: " + " -> ".join(cycle))


def check(file, owner, allowed, where):
    is_test = file.name.endswith("_test.cpp")
    text = file.read_text(errors="replace")
    for match in INCLUDE.finditer(text):
        target = match.group(1)
        line = text.count("\n", 0, match.start()) + 1
        first = target.split("/", 1)[0] if "/" in target else None
        spot = f"{file.relative_to(root)}:{line}"
        if first is None:
            # A bare name: a header beside the file, or (tests only) one of tests/.
            if (file.parent / target).exists() or is_test:
                continue
            problems.append(f'{spot} includes "{target}", which is neither beside it nor a module header')
        elif first == "support":
            if not is_test:
                problems.append(f'{spot} includes the test helper "{target}" from code that ships')
        elif first not in modules:
            problems.append(f'{spot} includes "{target}": "{first}" is not a module')
        elif first != owner and first not in allowed:
            may = "only " + ", ".join(sorted(allowed)) if allowed else "no other module"
            problems.append(
                f'{spot} includes "{target}": {where} may include {may} '
                f"(name {first} in its USES in CMakeLists.txt if the edge is meant)")


for name, uses in modules.items():
    for file in sorted((root / "src" / name).glob("*.[ch]pp")):
        check(file, name, uses, f"module {name}")
for name, uses in programs.items():
    for file in sorted((root / "apps" / name).glob("*.[ch]pp")):
        check(file, None, uses, f"program {name}")
for folder in sorted(p.name for p in (root / "src").iterdir() if p.is_dir()):
    if folder not in modules:
        problems.append(f"src/{folder} is not declared with zun_module in CMakeLists.txt")

for problem in problems:
    print(f"check-includes: {problem}", file=sys.stderr)
sys.exit(1 if problems else 0)
