"""Runs the firmware tests for each architecture in RIG_ARCHES (default: RIG_ARCH, or ia32), a
few virtual machines at a time, and prints one line per test and architecture as it ends and a
closing 'N passed, N failed, N skipped' line. Arguments pick the tests whose names contain one of
them. Exit status 1 when any test failed.

How many run at once follows the processors this process may use (RIG_JOBS overrides it): a
test on OVMF (IA32, X64) keeps about one processor busy, as QEMU translates its code; one on
AAVMF mostly waits (a third of one, measured), so it counts half and fills what the others leave.
The architectures take turns in the queue, and the modules whose tests boot more than once come
first, so that the last few tests do not run alone."""

import concurrent.futures
import importlib
import os
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))


# The test modules, each test run in its own process as MODULE.CLASS.TEST; the test of the first
# boots three times, those of the next two twice in most of them.
MODULES = ("test_install", "test_run", "test_secure_boot", "test_firmware")

# What one running test costs, in processors, per architecture; and the default capacity: the
# processors available and one more (a test also waits), at most six.
COST = {"ia32": 1.0, "x64": 1.0, "aa64": 0.5}
MAX_CAPACITY = 6


def test_names():
    sys.path.insert(0, HERE)
    names = []
    for module in MODULES:
        for suite in unittest.defaultTestLoader.loadTestsFromModule(importlib.import_module(module)):
            names += [t.id() for t in suite]
    return names


# A test takes 5-30 s; its own waits end it long before this, and a firmware that stalls is booted
# again a bounded number of times (Machine.BOOT_ATTEMPTS). Its virtual machines die with it.
TEST_TIMEOUT = 300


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


def report(arch, name, outcome, seconds, output):
    print("%-4s %-4s %-75s %5.1fs" % (outcome, arch, name.split(".")[-1], seconds), flush=True)
    if outcome == "FAIL":
        print(output)
    elif outcome == "SKIP":
        for line in output.splitlines():
            if "skipped" in line:
                print("     " + line.strip())
                break


def capacity():
    if "RIG_JOBS" in os.environ:
        return float(os.environ["RIG_JOBS"])
    return float(min(len(os.sched_getaffinity(0)) + 1, MAX_CAPACITY))


def main():
    names = test_names()
    if len(sys.argv) > 1:
        names = [n for n in names if any(arg in n for arg in sys.argv[1:])]
    arches = os.environ.get("RIG_ARCHES", os.environ.get("RIG_ARCH", "ia32")).split()
    queue = [(a, n) for n in names for a in arches]
    limit = capacity()
    results = []
    running = {}  # future -> cost
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(queue) or 1) as pool:
        while queue or running:
            # Start what fits, in queue order; with nothing running, the next test whatever it costs.
            for job in list(queue):
                cost = COST.get(job[0], 1.0)
                if running and sum(running.values()) + cost > limit:
                    continue
                queue.remove(job)
                running[pool.submit(run_one, job)] = cost
            done, _ = concurrent.futures.wait(running, return_when=concurrent.futures.FIRST_COMPLETED)
            for future in done:
                del running[future]
                result = future.result()
                report(*result)
                results.append(result[2])
    passed, failed, skipped = results.count("PASS"), results.count("FAIL"), results.count("SKIP")
    print("firmware: %d passed, %d failed, %d skipped" % (passed, failed, skipped))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
