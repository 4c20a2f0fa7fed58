#!/usr/bin/python3
"""The run's results in one JUnit file, and its closing summary:

    checks/results.py [--ci]     after the run: build/junit.xml, and
                                 build/failures.html where anything failed
    checks/results.py --skipped FILE
                                 fails when a case of the suite results FILE
                                 was skipped or disabled, naming it
    checks/results.py --page FILE PAGE
                                 writes PAGE over the failures of the JUnit
                                 file FILE (tests/failures_page_test.py)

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

Where anything failed, build/failures.html shows each failure: its images
side by side, the text files it kept (the program's output, the platform's
logs), its own output and the command that runs it again alone, with links
relative to the page, so that it works wherever build/ is copied; the
summary and the JUnit file (a property of each suite with failures) name
it. Where nothing failed there is no page (an earlier run's is removed), and
the summary says so.
"""
import html
import os
import re
import sys
import urllib.parse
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


# What a case of the harness says of its kept folder and of the command that
# runs it again alone (tests/evidence.cpp), as it starts keeping and as it
# fails; a step says the latter too (checks/step.sh).
KEPT = re.compile(r"^What the case (?:sees goes into (.+?) as it runs;|saw is kept in (.+)$)", re.M)
RERUN = re.compile(r"again alone[^:\n]*: (.+)$", re.M)
# The pictures a case keeps, first, in this order, with what each shows
# (tests/harness.h); any other picture follows them.
PICTURES = {"frame.png": "the frame seen", "expected.png": "the frame expected",
            "difference.png": "the difference: in red each pixel the comparison rejected"}
TEXTS = (".txt", ".log")
SHOWN = 100_000  # characters of a text file shown on the page; the rest is linked


def kept_folder(output):
    """The folder a case's output names as where it kept what it saw, or None."""
    found = [m.group(1) or m.group(2) for m in KEPT.finditer(output)]
    return found[-1].strip() if found else None


def rerun_command(output):
    """The command a case's output gives to run it again alone, or None."""
    found = RERUN.findall(output)
    return found[-1].strip() if found else None


def link(path, page_dir):
    return urllib.parse.quote(os.path.relpath(path, page_dir).replace(os.sep, "/"))


def text_block(path, page_dir):
    name = os.path.basename(path)
    with open(path, encoding="utf-8", errors="replace") as f:
        text = f.read(SHOWN + 1)
    more = ""
    if len(text) > SHOWN:
        text = text[:SHOWN]
        more = f' (the first {SHOWN} characters; <a href="{link(path, page_dir)}">all of it</a>)'
    return (f'<details open><summary><a href="{link(path, page_dir)}">{html.escape(name)}</a>'
            f"{more}</summary><pre>{html.escape(text) or '(empty)'}</pre></details>")


def folder_html(folder, page_dir):
    """A kept folder's pictures side by side, its text files shown, the rest linked."""
    names = sorted(os.listdir(folder))
    pictures = [n for n in PICTURES if n in names] + sorted(
        n for n in names if n.endswith(".png") and n not in PICTURES)
    parts = []
    if pictures:
        parts.append('<div class="pictures">')
        for name in pictures:
            path = os.path.join(folder, name)
            caption = html.escape(name + (": " + PICTURES[name] if name in PICTURES else ""))
            parts.append(f'<figure><a href="{link(path, page_dir)}"><img src="{link(path, page_dir)}"'
                         f' alt="{html.escape(name)}"></a><figcaption>{caption}</figcaption></figure>')
        parts.append("</div>")
    for name in names:
        path = os.path.join(folder, name)
        if os.path.isfile(path) and name.endswith(TEXTS):
            parts.append(text_block(path, page_dir))
    others = [n for n in names if os.path.isfile(os.path.join(folder, n))
              and not n.endswith(TEXTS) and n not in pictures]
    if others:
        parts.append("<p>Also kept: " + ", ".join(
            f'<a href="{link(os.path.join(folder, n), page_dir)}">{html.escape(n)}</a>'
            for n in others) + "</p>")
    for name in names:
        path = os.path.join(folder, name)
        if os.path.isdir(path):
            parts.append(f"<h4>{html.escape(name)}</h4>")
            parts.append(folder_html(path, page_dir))
    return "\n".join(parts)


def case_html(index, suite, case, page_dir):
    output = case.findtext("system-out") or ""
    failure = case.find("failure")
    message = failure.get("message", "") if failure is not None else ""
    rerun = rerun_command(output)
    # A step's output ends with its log's, which may name a case's folder.
    folder = kept_folder(output) if suite != "steps" else None
    parts = [f'<section id="failure-{index}"><h2>{html.escape(case.get("name", ""))}</h2>',
             f"<p>{html.escape(suite)}{': ' + html.escape(message) if message else ''}</p>",
             "<h3>To run it again alone</h3>",
             f'<pre class="rerun">{html.escape(rerun)}</pre>' if rerun
             else "<p>It printed no command to run it again.</p>"]
    if folder and os.path.isdir(folder):
        parts.append(f'<h3>What it kept, in <a href="{link(folder, page_dir)}/">'
                     f"{html.escape(folder)}</a></h3>")
        parts.append(folder_html(folder, page_dir))
    elif folder:
        parts.append(f"<p>It kept what it saw in {html.escape(folder)}, which is gone.</p>")
    elif suite != "steps":
        parts.append("<p>It kept nothing.</p>")
    parts.append("<h3>Its output</h3>")
    parts.append(f'<pre class="output">{html.escape(output) or "(none)"}</pre></section>')
    return "\n".join(parts)


STYLE = """body { font-family: sans-serif; margin: 1em; }
pre { background: #f4f4f4; padding: 0.5em; overflow-x: auto; white-space: pre-wrap; }
.pictures { display: flex; flex-wrap: wrap; gap: 1em; }
figure { margin: 0; max-width: 32%; }
img { max-width: 100%; border: 1px solid #888; image-rendering: pixelated; }
section { border-top: 2px solid #444; margin-top: 2em; }"""


def write_page(failures, page):
    """PAGE over the FAILURES, each a suite's name and a failed test case."""
    page_dir = os.path.dirname(os.path.abspath(page))
    items = "\n".join(f'<li><a href="#failure-{i}">{html.escape(c.get("name", ""))}</a>'
                       f" ({html.escape(suite)})</li>" for i, (suite, c) in enumerate(failures))
    body = "\n".join(case_html(i, suite, c, page_dir) for i, (suite, c) in enumerate(failures))
    title = f"simple-graphics: {len(failures)} failed"
    with open(page, "w", encoding="utf-8") as f:
        f.write(f'<!DOCTYPE html>\n<html lang="en"><head><meta charset="utf-8">'
                f"<title>{title}</title>\n<style>\n{STYLE}\n</style></head><body>\n"
                f"<h1>{title}</h1>\n<ul>\n{items}\n</ul>\n{body}\n</body></html>\n")


def failures_of(suites):
    """Each failed case of the suites (elements of testsuite), with its suite's name."""
    return [(suite.get("name", ""), case) for suite in suites for case in suite.iter("testcase")
            if status(case) == "fail"]


def main():
    if sys.argv[1:2] == ["--skipped"]:
        return check_skipped(sys.argv[2])
    if sys.argv[1:2] == ["--page"]:
        root = ET.parse(sys.argv[2]).getroot()
        write_page(failures_of([root] if root.tag == "testsuite" else root.iter("testsuite")),
                   sys.argv[3])
        return 0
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
    page = os.path.join(ROOT, "build", "failures.html")
    failures = failures_of(root.iter("testsuite"))
    if failures:
        write_page(failures, page)
        for suite in root.iter("testsuite"):
            if suite.get("failures") != "0":
                properties = ET.Element("properties")
                ET.SubElement(properties, "property", name="failures page",
                              value=os.path.relpath(page, ROOT))
                suite.insert(0, properties)
    elif os.path.exists(page):
        os.remove(page)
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
    print(f"failures: {os.path.relpath(page, ROOT)}" if failures else "failures: none, so no page")
    bad = [c for c in everything if status(c) == "fail"]
    unrun_steps = [c for c in step_cases if status(c) == "notrun"]
    return 1 if bad or unrun_steps else 0


if __name__ == "__main__":
    sys.exit(main())
