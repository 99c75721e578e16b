"""Runs the firmware tests for each architecture in RIG_ARCHES (default: RIG_ARCH, or ia32), a
few virtual machines at a time, and prints one line per test and architecture and a closing
'N passed, N failed, N skipped' line. Arguments pick the tests whose names contain one of them.
Exit status 1 when any test failed."""

import concurrent.futures
import importlib
import os
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))


# The test modules, each test run in its own process as MODULE.CLASS.TEST.
MODULES = ("test_firmware", "test_secure_boot", "test_stock_firmware", "test_install")


def test_names():
    sys.path.insert(0, HERE)
    names = []
    for module in MODULES:
        for suite in unittest.defaultTestLoader.loadTestsFromModule(importlib.import_module(module)):
            names += [t.id() for t in suite]
    return names


# A test takes 5-15 s; its own waits end it long before this. Its virtual machines die with it.
TEST_TIMEOUT = 120


def run_one(job):
    arch, name = job
    started = time.monotonic()
    env = dict(os.environ, RIG_ARCH=arch)
    try:
        proc = subprocess.run([sys.executable, "-m", "unittest", "-v", name], cwd=HERE, env=env,
                              capture_output=True, text=True, timeout=TEST_TIMEOUT)
    except subprocess.TimeoutExpired as e:
        output = "%s%s\ntimed out after %d s" % (_text(e.stdout), _text(e.stderr), TEST_TIMEOUT)
        return arch, name, "FAIL", time.monotonic() - started, output
    output = proc.stdout + proc.stderr
    if proc.returncode != 0:
        outcome = "FAIL"
    else:
        outcome = "SKIP" if "OK (skipped=" in output else "PASS"
    return arch, name, outcome, time.monotonic() - started, output


def _text(data):
    return data.decode(errors="replace") if isinstance(data, bytes) else (data or "")


def main():
    names = test_names()
    if len(sys.argv) > 1:
        names = [n for n in names if any(arg in n for arg in sys.argv[1:])]
    arches = os.environ.get("RIG_ARCHES", os.environ.get("RIG_ARCH", "ia32")).split()
    jobs = int(os.environ.get("RIG_JOBS", "3"))
    results = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for arch, name, outcome, seconds, output in pool.map(run_one, [(a, n) for a in arches for n in names]):
            print("%-4s %-4s %-75s %5.1fs" % (outcome, arch, name.split(".")[-1], seconds), flush=True)
            if outcome == "FAIL":
                print(output)
            elif outcome == "SKIP":
                for line in output.splitlines():
                    if "skipped" in line:
                        print("     " + line.strip())
                        break
            results.append(outcome)
    passed, failed, skipped = results.count("PASS"), results.count("FAIL"), results.count("SKIP")
    print("firmware: %d passed, %d failed, %d skipped" % (passed, failed, skipped))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
