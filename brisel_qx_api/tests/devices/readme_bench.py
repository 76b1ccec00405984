"""The README's Python, and the failures its table of ValueErrors names, made
to happen on a bench of fake devices of this process's own.

    readme_bench.py SCRIPT OUTPUT

Runs SCRIPT (the README's Python blocks as one script), then the functions it
defines, then makes each failure happen, and writes what it saw to OUTPUT as
JSON. It sends multicast: run it only in a network namespace of its own
holding just lo (child_sweep.run_in_own_namespace).
"""

import contextlib
import datetime
import faulthandler
import io
import json
import os
import resource
import sys
import tempfile
import time
import traceback

import brisel_qx_api as qx
from few_descriptors import RATE_LIMIT_SECONDS, leave_free
from testing import bench

# Within the test's own timeout, so that a hang here still tells where.
WATCHDOG_SECONDS = 150
SCAN_ATTEMPTS = 3
# Sorted by EAN, the legacy device comes last: the README's `interface`, the
# last of its scan, is then one that the except example's TC10 command
# cannot reach, and never the dropped device's.
SPECS = [bench.DeviceSpec(serial=31, name="QX Readme Main", interfaces=2),
         bench.DeviceSpec(serial=32, version=1, name="QX Readme Legacy", interfaces=1),
         bench.DeviceSpec(serial=33, ean=0x1112223334445, name="QX Readme Dropped", interfaces=1)]
MAIN, DROPPED = 31, 33
IMAGE = bytes(range(256)) * 40
MISSING_SERIAL = 4040
MISSING_TIMEOUT = 1.5
FOUND_TIMEOUT = 10.0
# A scan this long, and this pause, put the next query within the second in
# which the responder holds back its answer to the device's service.
HELD_BACK_BY_SCAN = 0.5
HELD_BACK_PAUSE = 0.3


def run_captured(call):
    """What `call` printed, and the traceback of what it raised, if it did."""
    printed = io.StringIO()
    error = None
    with contextlib.redirect_stdout(printed):
        try:
            call()
        except BaseException:  # a README that breaks in any way is reported, not fatal here
            error = traceback.format_exc()
    return {"output": printed.getvalue(), "error": error}


def message_of(call):
    try:
        call()
    except Exception as error:
        return f"{type(error).__name__}: {error}" if type(error) is not ValueError else str(error)
    return "no error"


def scan_until_all_found(client):
    """A first scan finds what is already advertised, so that the README's
    own scan, a rate-limit pause later, meets responders that are up."""
    wanted = {spec.serial for spec in SPECS}
    for attempt in range(SCAN_ATTEMPTS):
        if attempt:
            time.sleep(RATE_LIMIT_SECONDS)
        if {device.get_serial_number() for device in client.scan_for_devices()} >= wanted:
            break
    time.sleep(RATE_LIMIT_SECONDS)


def run_readme(script, names, the_bench, scratch):
    seen = {"bench": [spec.name for spec in SPECS]}
    seen["script"] = run_captured(lambda: exec(compile(script, "README.md", "exec"), names))
    if seen["script"]["error"]:
        return seen
    main = next(device for device in names["devices"] if device.get_serial_number() == MAIN)
    image_path = os.path.join(scratch, "firmware.img")
    with open(image_path, "wb") as image:
        image.write(IMAGE)
    seen["update"] = run_captured(lambda: names["update_firmware"](main, image_path))
    received = the_bench.by_serial(MAIN).get("firmware.image").removeprefix("hex:")
    seen["update"]["received_whole_image"] = bytes.fromhex(received) == IMAGE

    waited = {}
    outcome = run_captured(lambda: waited.update(wait_for_device(names["wait_for_device"], names["client"])))
    seen["wait"] = {**outcome, **waited}
    return seen


def wait_for_device(wait, client):
    """What the README's wait_for_device gives for a device that is there,
    just after a query that made its responder hold back the next answer
    (as a scan that found the device gone may have), and for one that is not."""
    qx.create_client().scan_for_devices_with_timeout(datetime.timedelta(seconds=HELD_BACK_BY_SCAN))
    time.sleep(HELD_BACK_PAUSE)
    found = wait(client, MAIN, timeout=FOUND_TIMEOUT)
    started = time.monotonic()
    missing = wait(client, MISSING_SERIAL, timeout=MISSING_TIMEOUT)
    return {"wanted": MAIN, "found": found and found.get_serial_number(), "missing": missing,
            "missing_seconds": time.monotonic() - started, "missing_timeout": MISSING_TIMEOUT}


def make_failures(names, the_bench, scratch):
    """{situation: {"message": what the module raised, "path": the path it was given}}."""
    by_serial = {device.get_serial_number(): device for device in names["devices"]}
    main, dropped = by_serial[MAIN], by_serial[DROPPED]
    made = {}

    for situation, path in (("missing file", os.path.join(scratch, "no-such-image.img")), ("directory", scratch)):
        update = main.update_firmware_from_path
        made[situation] = {"message": message_of(lambda: update(path, qx.FirmwareUpdateCallbacks())), "path": path}

    the_bench.by_serial(DROPPED).kill()
    made["lost connection"] = {"message": message_of(dropped.get_name)}
    made["call after"] = {"message": message_of(dropped.get_name)}

    interface = main.get_interfaces()[0]
    in_callback = []

    class UsesInterface(qx.FirmwareUpdateCallbacks):
        def update_started(self, total_bytes):
            in_callback.append(message_of(interface.get_status))

    main.update_firmware_from_blob(IMAGE, UsesInterface())
    made["callback uses interface"] = {"message": in_callback[0]}

    # Last: the process keeps no descriptor to spare while it scans.
    client = qx.create_client()
    limits = resource.getrlimit(resource.RLIMIT_NOFILE)
    leave_free(0)
    try:
        made["no descriptors"] = {"message": message_of(client.scan_for_devices)}
    finally:
        resource.setrlimit(resource.RLIMIT_NOFILE, limits)
    return made


def main(script_path, output_path):
    faulthandler.dump_traceback_later(WATCHDOG_SECONDS, exit=True)
    with open(script_path, encoding="utf-8") as script_file:
        script = script_file.read()
    with open(output_path, "w", encoding="utf-8") as output, tempfile.TemporaryDirectory() as scratch, \
            bench.Bench(SPECS, name_prefix="qx-readme") as the_bench:
        scan_until_all_found(qx.create_client())
        names = {"__name__": "__readme__"}
        seen = run_readme(script, names, the_bench, scratch)
        if not seen["script"]["error"]:
            seen["made"] = make_failures(names, the_bench, scratch)
        json.dump(seen, output)


if __name__ == "__main__":
    main(*sys.argv[1:])
