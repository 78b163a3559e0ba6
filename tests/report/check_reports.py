#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The reports of qxb --report as their readers take them.

junit:   every JUnit XML report valid against the common JUnit schema (xmllint) and read
         by a JUnit reader packaged in Debian (python3-junitparser), case by case as the
         JSON report of the same run says.
browser: every HTML report opened from file:// in headless Chromium (chromium-driver and
         python3-selenium): nothing fetched, no console error, the differing bits named
         in the JSON report the ones marked in the page, each link to them scrolling to
         its bit; a screenshot of the failing scan is kept in the output folder.

Exit status 77 (ctest's skip) where a program or module it needs is missing."""

import argparse
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading

SKIP = 77


def skip(message):
    print("SKIPPED: " + message)
    sys.exit(SKIP)


class ClosingServer:
    """A remote_bitbang server that takes a few bytes, then closes: a port that fails."""

    def __init__(self, take=64):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(1)
        self.take = take
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def address(self):
        return "rbb:127.0.0.1:%d" % self.sock.getsockname()[1]

    def serve(self):
        conn, _ = self.sock.accept()
        got = 0
        while got < self.take:
            data = conn.recv(self.take - got)
            if not data:
                break
            got += len(data)
        conn.close()
        self.sock.close()


def make_cases(args, work):
    """Each case: its name and the arguments of its run (files and options)."""
    examples = args.examples
    crc = os.path.join(work, "crc.qxb")
    with open(os.path.join(examples, "idcode.qxb"), "rb") as f:
        data = bytearray(f.read())
    data[2] ^= 1
    with open(crc, "wb") as f:
        f.write(data)
    hackrf = os.path.join(work, "hackrf.qxb")
    subprocess.run([args.svf2qxb, "--quiet", os.path.join(args.corpus, "hackrf_default.svf"), "-o", hackrf],
                   check=True)
    idcode = os.path.join(examples, "idcode.qxb")
    return [
        ("pass", [idcode]),
        ("idcode", [os.path.join(examples, "verify_fail.qxb"), idcode]),
        ("vendor_verify", ["--chain=" + os.path.join(args.chains, "xc2c64a.json"), hackrf]),
        ("usercode", ["--chain=" + os.path.join(examples, "usercode.json"), os.path.join(examples, "usercode.qxb")]),
        ("crc", [crc]),
        ("port", ["--port=@SERVER@", idcode]),
    ]


def run_case(args, work, name, case_args):
    reports = {kind: os.path.join(work, name + "." + kind) for kind in ("json", "xml", "html")}
    server = None
    if "--port=@SERVER@" in case_args:
        server = ClosingServer()
        case_args = [a.replace("@SERVER@", server.address()) for a in case_args]
    command = [args.qxb] + ["--report=" + path for path in reports.values()] + case_args
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=work)
    with open(reports["json"], encoding="utf-8") as f:
        report = json.load(f)
    assert report["status"] == done.returncode, (name, report["status"], done.returncode)
    return reports, report


def check_junit(args, cases):
    if shutil.which("xmllint") is None:
        skip("xmllint (Debian libxml2-utils) is not installed")
    try:
        from junitparser import JUnitXml, Failure, Error, Skipped
    except ImportError:
        skip("the Python module junitparser (Debian python3-junitparser) is not installed")
    for name, reports, report in cases:
        checked = subprocess.run(["xmllint", "--noout", "--schema", args.xsd, reports["xml"]],
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        assert checked.returncode == 0, name + ": " + checked.stdout
        xml = JUnitXml.fromfile(reports["xml"])
        suites = list(xml)
        assert len(suites) == 1, (name, len(suites))
        testcases = list(suites[0])
        assert [c.name for c in testcases] == [f["name"] for f in report["files"]], name
        for case, file in zip(testcases, report["files"]):
            kinds = [type(r) for r in case.result]
            if not file["played"] and not file.get("refused"):
                expected = [Skipped]
            elif file["result"] is None:
                expected = [Error]
            elif file["result"] < 0:
                expected = [Failure]
            else:
                expected = []
            assert kinds == expected, (name, file["name"], kinds, expected)
            if expected == [Failure]:
                assert case.result[0].text == report["failure"]["explain"], name
                kind = report["failure"]["kind"]
                assert case.result[0].message == (kind + ": " + report["refused"] if file.get("refused") else kind), name
            if expected == [Error]:
                assert case.result[0].message == report["error"], name
        counts = (suites[0].tests, suites[0].failures, suites[0].errors, suites[0].skipped)
        played = [f for f in report["files"] if f["played"] or f.get("refused")]
        want = (len(report["files"]), sum(1 for f in played if f["result"] is not None and f["result"] < 0),
                sum(1 for f in played if f["result"] is None), len(report["files"]) - len(played))
        assert counts == want, (name, counts, want)
    print("junit: %d reports valid and read as their JSON says" % len(cases))


def check_browser(args, cases):
    chromium = shutil.which("chromium")
    driver_path = shutil.which("chromedriver")
    if chromium is None or driver_path is None:
        skip("chromium and chromium-driver are not installed (scripts/setup.sh test installs them)")
    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
        from selenium.webdriver.common.by import By
    except ImportError:
        skip("the Python module selenium (Debian python3-selenium) is not installed")
    profile = tempfile.mkdtemp(prefix="qxb_chromium_")
    options = webdriver.ChromeOptions()
    options.binary_location = chromium
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--window-size=1280,900",
                 "--user-data-dir=" + profile):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    browser = webdriver.Chrome(service=Service(driver_path), options=options)
    try:
        for name, reports, report in cases:
            browser.get("file://" + os.path.abspath(reports["html"]))
            assert browser.execute_script("return document.readyState") == "complete", name
            fetched = browser.execute_script("return performance.getEntriesByType('resource').map(e => e.name)")
            assert fetched == [], (name, fetched)
            errors = [entry for entry in browser.get_log("browser") if entry["level"] in ("SEVERE", "WARNING")]
            assert errors == [], (name, errors)
            outcome = browser.find_element(By.ID, "outcome").text
            assert outcome == {"pass": "PASS", "fail": "FAIL", "error": "ERROR"}[report["outcome"]], (name, outcome)
            failure = report["failure"]
            named = failure["compare"]["differ"]["bits"] if failure and "compare" in failure else []
            marked = [int(m.get_attribute("data-bit")) for m in browser.find_elements(By.CSS_SELECTOR, "mark[id^='d-']")]
            assert marked == named, (name, marked, named)
            if not named:
                continue
            links = browser.find_elements(By.CSS_SELECTOR, "#differ-list a")
            assert links, name
            for link in links:
                browser.execute_script("window.scrollTo(0, 0)")
                target = link.get_attribute("href").split("#", 1)[1]
                link.click()
                seen = browser.execute_script(
                    "const r = document.getElementById(arguments[0]).getBoundingClientRect();"
                    "return r.top > -2 && r.bottom < window.innerHeight + 2 && location.hash === '#' + arguments[0];",
                    target)
                assert seen, (name, target)
            browser.find_element(By.ID, "scan").screenshot(os.path.join(args.out, "report-%s-scan.png" % name))
            if "waveform" in browser.page_source:
                browser.find_element(By.ID, "waveform").screenshot(os.path.join(args.out, "report-%s-waveform.png" % name))
    finally:
        browser.quit()
        shutil.rmtree(profile, ignore_errors=True)
    print("browser: %d pages checked; screenshots in %s" % (len(cases), args.out))


def main():
    parser = argparse.ArgumentParser()
    for option in ("part", "qxb", "svf2qxb", "examples", "corpus", "chains", "xsd", "out"):
        parser.add_argument("--" + option, required=True)
    args = parser.parse_args()
    if not os.path.isdir(args.corpus):
        skip("no vendor SVF files in " + args.corpus)
    os.makedirs(args.out, exist_ok=True)
    work = tempfile.mkdtemp(prefix="qxb reports ")
    try:
        cases = []
        for name, case_args in make_cases(args, work):
            reports, report = run_case(args, work, name, case_args)
            cases.append((name, reports, report))
        if args.part == "junit":
            check_junit(args, cases)
        else:
            check_browser(args, cases)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
