#!/usr/bin/env python3
"""The targets check of a suite, right after its build, once its test
programs have listed their cases to CTest (GoogleTest's cases are known only
then):

    checks/targets.py PRESET

Each target that configuring listed (build/PRESET/tests/targets.tsv: a
target, and why it is not run where it is not) has its good-run cases in the
suite, none of them disabled, and its case NAME.registered, which fails when
any other of its cases is missing; or it is not run. Under CI a target that
the release suite does not run fails, unless the run left it out, which
build/logs/left-out.tsv says, with why. Prints each target, run or not, and
exits 1 on any fault, naming it.
"""
import csv
import json
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def is_on(value):
    return (value or "").lower() in ("1", "true", "yes", "on")


def read_tsv(path):
    """Rows of a tab-separated file, each padded to two columns."""
    with open(path, newline="", encoding="utf-8") as f:
        return [(row + [""])[:2] for row in csv.reader(f, delimiter="\t") if row]


def left_out():
    """What this run left out, by target, and why (scripts/test.sh)."""
    path = os.path.join(ROOT, "build", "logs", "left-out.tsv")
    return dict(read_tsv(path)) if os.path.exists(path) else {}


def listed_cases(preset):
    """Each case of PRESET's suite, and whether it is disabled, as CTest lists them."""
    listing = subprocess.run(
        ["ctest", "--test-dir", os.path.join(ROOT, "build", preset), "--show-only=json-v1"],
        check=True, capture_output=True, text=True).stdout
    cases = {}
    for test in json.loads(listing)["tests"]:
        properties = {p["name"]: p["value"] for p in test.get("properties", [])}
        cases[test["name"]] = bool(properties.get("DISABLED"))
    return cases


def main():
    preset = sys.argv[1]
    table = os.path.join(ROOT, "build", preset, "tests", "targets.tsv")
    targets = read_tsv(table) if os.path.exists(table) else []
    if not targets:
        print(f"Configuring {preset} listed no targets in {table}.", file=sys.stderr)
        return 1
    cases = listed_cases(preset)
    reasons = left_out()
    faults = []
    for name, reason in targets:
        if reason:
            if preset == "release" and name not in reasons and is_on(os.environ.get("CI")):
                faults.append(f"The {name} target does not run in the {preset} suite ({reason}), "
                              "and nothing in this run left it out.")
            print(f"{preset}: not run: {name}: {reasons.get(name, reason)}")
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
