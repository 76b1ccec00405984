"""What the sweeps of scans under a resource limit share (few_descriptors.py,
few_threads.py): the command line of the sweep script, and running a sweep in
a network namespace of its own from a test (as readme_bench.py runs too)."""

import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def main(sweep, scan):
    """`SCRIPT sweep NUMBERS...` or `SCRIPT scan NUMBERS...`."""
    command, *numbers = sys.argv[1:]
    if command == "sweep":
        sweep(*map(int, numbers))
    elif command == "scan":
        scan(*map(int, numbers))
    else:
        sys.exit(f"unknown command {command!r}")


def print_results(results):
    for result in results:
        print(json.dumps(result), flush=True)


def run_in_own_namespace(arguments, timeout):
    """Runs this interpreter with `arguments` in a network namespace of its
    own, nested in the test's, so that its scans find only what it
    advertises itself."""
    return subprocess.run(
        ["unshare", "--net", "sh", "-c", 'ip link set lo up && ip link set lo multicast on && exec "$@"', "sh",
         sys.executable, *arguments], capture_output=True, text=True, timeout=timeout)


def run_sweep(script, counts, serial, timeout):
    """The JSON lines the sweep prints, one per count, from a namespace of its own."""
    swept = run_in_own_namespace([os.path.join(HERE, script), "sweep", str(counts[0]), str(counts[-1]), str(serial)],
                                 timeout)
    assert swept.returncode == 0, swept.stderr
    return [json.loads(line) for line in swept.stdout.splitlines()]
