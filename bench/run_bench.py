"""The benchmark: one run, one report (bench/report.py). Started by
bench/run_bench.sh inside a private network namespace that holds only
loopback (mDNS sends multicast), with the repository in PYTHONPATH for
testing/.

    run_bench.py --build BUILD_DIR [--cores CLIENT,DEVICE,HELPER] [--quick]
"""

import argparse
import datetime
import faulthandler
import gc
import json
import os
import resource
import subprocess
import sys
import time
from types import SimpleNamespace

import discovery
import per_call
from processes import FakeDevice, RawLoop
from report import report
from testing.processes import Advertiser, in_private_namespace

HERE = os.path.dirname(os.path.abspath(__file__))

WATCHDOG_SECONDS = 1200  # far beyond a normal run; a hang ends with every thread's traceback


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True, help="build tree with the module, the fake device and the raw loop")
    parser.add_argument("--cores", help="client,device,helper cores (default: the 3rd to 5th usable core)")
    parser.add_argument("--quick", action="store_true", help="few repeats, to check the program itself")
    parser.add_argument("--budget", type=float, default=600, help="seconds the whole run may take")
    parser.add_argument("--module-dir", help="load the module from here instead (to compare two builds)")
    parser.add_argument("--phases", default="calls,import,discovery,memory",
                        help="comma-separated subset of calls,import,discovery,memory")
    return parser.parse_args()


def choose_cores(text):
    usable = sorted(os.sched_getaffinity(0))
    if text:
        cores = [int(word) for word in text.split(",")]
    else:
        # Not core 0, where the system's own interrupts and timers tend to land.
        cores = usable[2:5] if len(usable) >= 5 else (usable * 3)[:3]
    if len(cores) != 3 or not set(cores) <= set(usable):
        sys.exit(f"--cores needs three of the usable cores {usable}")
    return cores


class Run:
    def __init__(self, args):
        self.args = args
        self.started = time.monotonic()
        self.deadline = self.started + args.budget
        self.usable_cores = len(os.sched_getaffinity(0))
        self.client_core, self.device_core, self.helper_core = choose_cores(args.cores)
        build = os.path.abspath(args.build)
        self.fake_device = os.path.join(build, "qx_sdk_client", "qx_fake_device")
        self.raw_loop = os.path.join(build, "bench", "qx_bench_raw")
        self.module_dir = os.path.abspath(args.module_dir) if args.module_dir else os.path.join(build, "python")
        quick = args.quick
        self.rounds = 2 if quick else 20
        self.calls = 500 if quick else 2000
        self.warmup = 100 if quick else 200
        self.firmware_rounds = 1 if quick else 9
        self.import_runs = 5 if quick else 30
        self.memory_devices = 100 if quick else 1000
        self.memory_services = 100
        self.placements = [
            SimpleNamespace(name="one core each", client_core=self.client_core, device_core=self.device_core),
            SimpleNamespace(name="both on one core", client_core=self.client_core, device_core=self.client_core),
        ]
        self.children = []

    def remaining(self):
        return self.deadline - time.monotonic()

    def start(self, child):
        self.children.append(child)
        return child

    def stop_all(self):
        while self.children:
            self.children.pop().stop()


def per_call_phase(run, qx):
    fake = run.start(FakeDevice(run.fake_device, run.device_core, serial=1, interfaces=1,
                                settings=[f"firmware.chunk_size={per_call.CHUNK_SIZE}"]))
    advertiser = run.start(Advertiser([fake.port], "qx-bench", lifetime=120, each=True, core=run.helper_core))
    os.sched_setaffinity(0, {run.client_core})
    scanner = discovery.Scanner(qx)
    device = None
    for _ in range(3):
        serials_and_devices = scanner.client.scan_for_devices_with_timeout(datetime.timedelta(seconds=1))
        scanner.last_end = time.monotonic()
        if serials_and_devices:
            device = serials_and_devices[0]
            break
        time.sleep(discovery.RATE_LIMIT_GAP)
    advertiser.stop()  # nothing multicasts while calls are timed
    run.children.remove(advertiser)
    if device is None:
        raise RuntimeError("the scan did not find the fake device")
    interface = device.get_interfaces()[0]
    config = interface.get_eth_config()
    pure = per_call.connect_pure(fake.port)
    link_mode = pure.get_eth_config(0)
    raw_loops = {client: run.start(RawLoop(run.raw_loop, run.client_core, fake.port, 0, link_mode,
                                           same_calls=client == "raw_same"))
                 for client in per_call.RAW_CLIENTS}
    bare_sockets = {"bare": per_call.BareSocket(fake.port), "bare_same": per_call.SameCallsSocket(fake.port)}
    targets = per_call.Targets(device, interface, config, pure, link_mode, raw_loops, bare_sockets)
    per_call.check_same_frames(fake, targets)

    calls = {}
    firmware = {}
    for placement in run.placements:
        calls[placement.name] = per_call.measure_calls(placement, fake, targets, run.rounds, run.calls, run.warmup)
        firmware[placement.name] = per_call.measure_firmware(placement, qx, fake, device, raw_loops,
                                                             per_call.FIRMWARE_SIZE, per_call.CHUNK_SIZE,
                                                             run.firmware_rounds)
    pure.close()
    for bare in bare_sockets.values():
        bare.close()
    del interface, device
    return calls, firmware


def discovery_phase(run, qx, count):
    fakes = [run.start(FakeDevice(run.fake_device, run.device_core, serial=100 + i, interfaces=1))
             for i in range(count)]
    advertiser = run.start(Advertiser([fake.port for fake in fakes], "qx-bench", lifetime=400, each=True,
                                      core=run.helper_core))
    os.sched_setaffinity(0, {run.client_core})
    # Half of what is left for this search, so the other search and the
    # memory phase keep their share.
    budget = min(180.0, max(30.0, (run.remaining() - 60) / (2 if count == 1 else 1.3)))
    result = discovery.shortest_duration(qx, [fake.serial for fake in fakes], time.monotonic() + budget)
    advertiser.stop()
    for child in [advertiser, *fakes]:
        child.stop()
        run.children.remove(child)
    return result


def shared_responder_phase(run, qx, count=32, durations_ms=(300, 1000)):
    """How many of `count` services one shared responder gets across per scan."""
    fakes = [run.start(FakeDevice(run.fake_device, run.device_core, serial=200 + i, interfaces=1))
             for i in range(count)]
    advertiser = run.start(Advertiser([fake.port for fake in fakes], "qx-bench", lifetime=120, core=run.helper_core))
    os.sched_setaffinity(0, {run.client_core})
    scanner = discovery.Scanner(qx)
    found = {duration: len(set(scanner.scan(duration)[0])) for duration in durations_ms}
    for child in [advertiser, *fakes]:
        child.stop()
        run.children.remove(child)
    return found


def memory_phase(run):
    fake = run.start(FakeDevice(run.fake_device, run.device_core, serial=7, interfaces=1))
    advertiser = run.start(Advertiser([fake.port] * run.memory_services, "qx-bench", lifetime=300, each=True,
                                      core=run.helper_core))
    env = dict(os.environ, PYTHONPATH=run.module_dir)
    child = subprocess.run(["taskset", "-c", str(run.client_core), sys.executable,
                            os.path.join(HERE, "memory_child.py"), "--count", str(run.memory_devices),
                            "--control-port", str(fake.control_port)],
                           env=env, capture_output=True, text=True, timeout=240)
    for each in (advertiser, fake):
        each.stop()
        run.children.remove(each)
    lines = [line for line in child.stdout.splitlines() if line.startswith("{")]
    if child.returncode != 0 or not lines:
        raise RuntimeError(f"memory child failed: {child.stderr[-2000:]}")
    return json.loads(lines[-1])


IMPORT_SNIPPET = """
import sys, time
before = set(sys.modules)
start = time.perf_counter_ns()
import brisel_qx_api
elapsed = time.perf_counter_ns() - start
print(elapsed, len(set(sys.modules) - before - {"brisel_qx_api"}))
"""


def import_phase(run):
    env = dict(os.environ, PYTHONPATH=run.module_dir, PYTHONDONTWRITEBYTECODE="1")
    times = []
    extra_modules = 0
    for _ in range(run.import_runs):
        out = subprocess.run(["taskset", "-c", str(run.client_core), sys.executable, "-c", IMPORT_SNIPPET],
                             env=env, capture_output=True, text=True, timeout=30, check=True).stdout.split()
        times.append(int(out[0]) / 1e6)
        extra_modules = int(out[1])
    return {"times_ms": times, "extra_modules": extra_modules}


def main():
    args = parse_args()
    faulthandler.dump_traceback_later(WATCHDOG_SECONDS, exit=True)
    if not in_private_namespace():
        sys.exit("run_bench.py: run me inside a private network namespace (bench/run_bench.sh does)")
    run = Run(args)
    phases = set(args.phases.split(","))
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))  # the memory phase holds 1,000 connections
    sys.path.insert(0, run.module_dir)
    import brisel_qx_api as qx

    results = {}
    try:
        if "calls" in phases:
            print("per call and firmware ...", file=sys.stderr, flush=True)
            results["calls"] = per_call_phase(run, qx)
            gc.collect()
        if "import" in phases:
            print("import ...", file=sys.stderr, flush=True)
            results["import"] = import_phase(run)
        if "discovery" in phases:
            found = {}
            for count in (1, 32):
                print(f"discovery with {count} ...", file=sys.stderr, flush=True)
                found[count] = discovery_phase(run, qx, count)
            results["discovery"] = found
            print("shared responder ...", file=sys.stderr, flush=True)
            results["shared"] = shared_responder_phase(run, qx)
        if "memory" in phases:
            print("memory ...", file=sys.stderr, flush=True)
            results["memory"] = memory_phase(run)
    finally:
        run.stop_all()
    print(report(run, results, time.monotonic() - run.started))
    faulthandler.cancel_dump_traceback_later()


if __name__ == "__main__":
    main()
