#!/usr/bin/python3
"""The run's results in one JUnit file, and its closing summary:

    checks/results.py [--ci]     after the run: build/junit.xml
    checks/results.py --skipped FILE
                                 fails when a case of the suite results FILE
                                 was skipped or disabled, naming it

build/junit.xml holds a test suite "steps", every step of the run
(checks/CMakeLists.txt, as CTest ran it: build/logs/steps.xml), a step the
run did not get to as skipped; and a test suite for each preset whose cases
the run ran (a step labelled cases:PRESET, its results in
build/logs/STEP.xml), with each of its cases and each target of the preset
that did not run (build/PRESET/tests/targets.tsv), as a skipped case with the
reason, a failure under CI (--ci) in the release suite unless the run left
it out (a part the release lacks). The summary gives each suite's targets'
cases passed, failed and not run, then every step's and every case's, added
up, on the lines CI reads. Exits 1 when anything failed
or did not run.
"""
import os
import sys
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from targets import ROOT, listed_tests, must_run, targets_of  # noqa: E402

LOGS = os.path.join(ROOT, "build", "logs")


def status(case):
    """run, fail or notrun, as CTest writes it, from the case's children too."""
    if case.find("failure") is not None or case.find("error") is not None:
        return "fail"
    if case.find("skipped") is not None or case.get("status") == "disabled":
        return "notrun"
    return case.get("status", "run")


def cases_of(path):
    """The test cases of a JUnit file CTest wrote, or none where it is missing."""
    if not os.path.exists(path):
        return []
    return list(ET.parse(path).getroot().iter("testcase"))


def declared_steps():
    """Each step of the graph, and the preset whose cases it runs, if any."""
    steps = []
    for name, properties in listed_tests("checks"):
        labels = properties.get("LABELS", [])
        preset = next((label.split(":", 1)[1] for label in labels if label.startswith("cases:")), None)
        steps.append((name, preset))
    return steps


def new_case(name, classname, message, failed):
    case = ET.Element("testcase", name=name, classname=classname, time="0",
                      status="fail" if failed else "notrun")
    ET.SubElement(case, "failure" if failed else "skipped", message=message)
    return case


def suite_element(name, cases):
    counts = [status(c) for c in cases]
    suite = ET.Element("testsuite", name=name, tests=str(len(cases)),
                       failures=str(counts.count("fail")), skipped=str(counts.count("notrun")),
                       time=str(round(sum(float(c.get("time", 0)) for c in cases), 3)))
    suite.extend(cases)
    return suite


def check_skipped(path):
    if not os.path.exists(path):
        print(f"No results in {path}", file=sys.stderr)
        return 1
    skipped = [c.get("name") for c in cases_of(path) if status(c) == "notrun"]
    for name in skipped:
        print(f"{name} did not run (skipped or disabled): a case that cannot run is left out "
              "of its table, never skipped", file=sys.stderr)
    return 1 if skipped else 0


def main():
    if sys.argv[1:2] == ["--skipped"]:
        return check_skipped(sys.argv[2])
    ci = sys.argv[1:] == ["--ci"]
    ran = {c.get("name"): c for c in cases_of(os.path.join(LOGS, "steps.xml"))}
    steps = declared_steps()
    # The step that stopped the run (checks/step.sh), where one did.
    stop_file = os.environ.get("SIMPLE_GRAPHICS_STOP_FILE", "")
    first = open(stop_file, encoding="utf-8").read().strip() if os.path.isfile(stop_file) else None
    step_cases = []
    suites = {}
    for name, preset in steps:
        if name in ran:
            case = ran[name]
            out = case.findtext("system-out") or ""
            if name != first and status(case) == "fail" and out.startswith(("Stopped:", "Not run:")):
                # Stopped by the first failure, not failed itself.
                case.remove(case.find("failure"))
                ET.SubElement(case, "skipped", message=out.splitlines()[0])
                case.set("status", "notrun")
            case.set("classname", "steps")
            step_cases.append(case)
        else:
            why = f"the run stopped after {first} failed" if first else "the run ended before it"
            step_cases.append(new_case(name, "steps", f"not run: {why}", False))
        results = os.path.join(LOGS, name + ".xml")
        if preset and os.path.exists(results):
            suites.setdefault(preset, []).extend(cases_of(results))

    lines = []
    for preset, cases in suites.items():
        for target, reason, left_out in targets_of(preset):
            if not reason:
                good = sum(1 for c in cases if c.get("name", "").startswith(f"{target}.Cases/GoodRun.")
                           and status(c) == "run")
                lines.append(f"{preset}: ran: {target} ({good} good-run cases passed)")
                continue
            failed = must_run(preset, left_out, ci)
            cases.append(new_case(target, preset, f"{target} not run: {reason}", failed))
            lines.append(f"{preset}: not run: {target}: {reason}")

    root = ET.Element("testsuites", name="simple-graphics")
    root.append(suite_element("steps", step_cases))
    for preset, cases in suites.items():
        root.append(suite_element(preset, cases))
    everything = list(root.iter("testcase"))
    root.set("tests", str(len(everything)))
    root.set("failures", str(sum(1 for c in everything if status(c) == "fail")))
    root.set("skipped", str(sum(1 for c in everything if status(c) == "notrun")))
    ET.indent(root)
    out = os.path.join(ROOT, "build", "junit.xml")
    ET.ElementTree(root).write(out, encoding="utf-8", xml_declaration=True)

    for preset, cases in suites.items():
        by_target = {}
        for c in cases:
            by_target.setdefault(c.get("name").split(".", 1)[0], []).append(status(c))
        for target, seen in by_target.items():
            print(f"{preset + ' ' + target + ':':<18} {seen.count('run'):3d} passed, "
                  f"{seen.count('fail')} failed, {seen.count('notrun')} not run")
    for line in lines:
        print(line)
    counts = [status(c) for c in step_cases]
    print(f"steps: {counts.count('run')} passed, {counts.count('fail')} failed, "
          f"{counts.count('notrun')} stopped or not run")
    counts = [status(c) for cases in suites.values() for c in cases]
    print(f"tests: {counts.count('run')} passed, {counts.count('fail')} failed, "
          f"{counts.count('notrun')} skipped")
    print(f"(every step and case: {os.path.relpath(out, ROOT)})")
    bad = [c for c in everything if status(c) == "fail"]
    unrun_steps = [c for c in step_cases if status(c) == "notrun"]
    return 1 if bad or unrun_steps else 0


if __name__ == "__main__":
    sys.exit(main())
