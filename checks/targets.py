#!/usr/bin/python3
"""The targets check of a suite, right after its build, once its test
programs have listed their cases to CTest (GoogleTest's cases are known only
then):

    checks/targets.py PRESET [--ci]

Each target that configuring listed (build/PRESET/tests/targets.tsv: a
target, why it is not run where it is not, and "left out" where the run left
it out on purpose, SIMPLE_GRAPHICS_LEFT_OUT) has its good-run cases in the
suite, none of them disabled, and its case NAME.registered, which fails when
any other of its cases is missing; or it is not run. Under CI (--ci) a
target that the release suite does not run fails, unless the run left it
out. Prints
each target, run or not, and exits 1 on any fault, naming it.
"""
import csv
import json
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def targets_of(preset):
    """Each target of PRESET's build: its name, why it is not run (or nothing)
    and whether the run left it out on purpose; none where it lists none."""
    path = os.path.join(ROOT, "build", preset, "tests", "targets.tsv")
    if not os.path.exists(path):
        return []
    with open(path, newline="", encoding="utf-8") as f:
        rows = [(row + ["", ""])[:3] for row in csv.reader(f, delimiter="\t") if row]
    return [(name, reason, bool(left_out)) for name, reason, left_out in rows]


def must_run(preset, left_out, ci):
    """Whether a target that does not run fails the run (CI: under CI)."""
    return preset == "release" and not left_out and ci


def listed_tests(build):
    """Each test CTest lists in the build tree build/BUILD: its name and its
    properties, by name."""
    listing = subprocess.run(
        ["ctest", "--test-dir", os.path.join(ROOT, "build", build), "--show-only=json-v1"],
        check=True, capture_output=True, text=True).stdout
    return [(test["name"], {p["name"]: p["value"] for p in test.get("properties", [])})
            for test in json.loads(listing)["tests"]]


def main():
    preset = sys.argv[1]
    ci = sys.argv[2:] == ["--ci"]
    targets = targets_of(preset)
    if not targets:
        print(f"Configuring {preset} listed no targets in build/{preset}/tests/targets.tsv.",
              file=sys.stderr)
        return 1
    cases = {name: bool(properties.get("DISABLED")) for name, properties in listed_tests(preset)}
    faults = []
    for name, reason, left_out in targets:
        if reason:
            if must_run(preset, left_out, ci):
                faults.append(f"The {name} target does not run in the {preset} suite ({reason}), "
                              "and nothing in this run left it out.")
            print(f"{preset}: not run: {name}: {reason}")
            continue
        good = [c for c in cases if re.match(rf"{re.escape(name)}\.Cases/GoodRun\.", c)]
        enabled = [c for c in good if not cases[c]]
        if not enabled:
            faults.append(f"The {name} target is configured in the {preset} suite, but none of its "
                          f"good-run cases is there to run ({len(good)} listed, all disabled): "
                          f"ctest --test-dir build/{preset} -N -R '^{name}\\.Cases/GoodRun\\.'")
        if f"{name}.registered" not in cases:
            faults.append(f"The {name} target is configured in the {preset} suite, but not its "
                          f"case {name}.registered, which checks that every one of its cases "
                          "is there to run.")
        print(f"{preset}: runs: {name} ({len(enabled)} good-run cases)")
    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
