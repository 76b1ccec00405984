"""The benchmark's report: Markdown tables of a few columns each, with short
notes under them, to be pasted into bench/README.md as they are. The method
behind each figure is told there.
"""

import os
import textwrap

import discovery
import per_call
from stats import median

PROSE_WIDTH = 120
MAX_COLUMNS = 7
MB = 1e6

OPERATIONS = {"get_status": "`Interface.get_status()`", "get_name": "`Device.get_name()`",
              "set_eth_config": "`Interface.set_eth_config(...)`"}
# In table heads and verdicts, where the full names would widen the tables.
SHORT_OPERATIONS = {op: "`" + label.split(".", 1)[1] for op, label in OPERATIONS.items()}
# The baselines first, the module last.
CLIENTS = {"raw": "raw C++ loop", "raw_same": "raw C++ loop, same syscalls", "bare": "bare Python socket",
           "bare_same": "bare Python socket, same syscalls", "pure": "pure-Python client", "module": "module"}
# How a client is named in a difference.
TERMS = {"raw": "raw C++", "raw_same": "raw C++ (same syscalls)", "bare": "bare Python",
         "bare_same": "bare Python (same syscalls)", "pure": "pure Python", "module": "module"}
# Each difference is shown once, in medians (latency) or per call (CPU).
DIFFERENCES = (("module", "raw"), ("module", "raw_same"), ("module", "bare"), ("module", "bare_same"),
               ("pure", "raw"), ("pure", "raw_same"))
# Every target is judged against both: the physical limit and its twin that
# makes the module's system calls.
BASELINES = ("raw", "raw_same")
BELOW_ZERO = ("module", "bare_same")
BELOW_ZERO_NOTE = (
    "¹ Below zero: the module makes the same system calls with less Python around them; the bare socket's variant "
    "pays for a BlockingIOError on the drain's EAGAIN and for Python-level calls that the module makes in C++.")


def fmt(value, digits=1):
    return "—" if value is None or value != value else f"{value:.{digits}f}"


def counted(count, noun):
    return f"{count} {noun}{'' if count == 1 else 's'}"


def paragraph(text, bullet=False):
    """`text` wrapped to the prose width, as a list item with `bullet`."""
    first, rest = ("- ", "  ") if bullet else ("", "")
    return textwrap.fill(text, PROSE_WIDTH, initial_indent=first, subsequent_indent=rest,
                         break_long_words=False, break_on_hyphens=False)


def yes_no(ok):
    return "met" if ok else "**not met**"


def verdict(ok):
    """For {name: met}: 'met', '**not met**', or which met and which did not."""
    met = [name for name, value in ok.items() if value]
    if len(met) in (0, len(ok)):
        return yes_no(len(met) == len(ok))
    missed = [name for name, value in ok.items() if not value]
    return f"met for {', '.join(met)}; **not met** for {', '.join(missed)}"


def table(head, rows):
    """A Markdown table, padded to line up; every column but the first right-aligned."""
    assert len(head) <= MAX_COLUMNS, f"{len(head)} columns"
    rows = [head, *rows]
    assert all(len(row) == len(head) for row in rows), "a row with the wrong number of cells"
    widths = [max(len(str(row[i])) for row in rows) for i in range(len(head))]
    lines = []
    for index, row in enumerate(rows):
        cells = [str(cell).ljust(width) if i == 0 else str(cell).rjust(width)
                 for i, (cell, width) in enumerate(zip(row, widths))]
        lines.append("| " + " | ".join(cells) + " |")
        if index == 0:
            lines.append("|" + "|".join("-" * (width + 2) if i == 0 else "-" * (width + 1) + ":"
                                        for i, width in enumerate(widths)) + "|")
    return "\n".join(lines)


def shares_core(placement):
    return placement.client_core == placement.device_core


def placement_name(placement):
    return "both on one core" if shares_core(placement) else "one core each"


def placement_title(placement):
    if shares_core(placement):
        return f"{placement_name(placement)} (client and device on core {placement.client_core})"
    return (f"{placement_name(placement)} (client on core {placement.client_core}, "
            f"device on core {placement.device_core})")


def shared_core_first(placements):
    """'Both on one core' is the comparison to read, so it comes first."""
    return sorted(placements, key=lambda placement: not shares_core(placement))


def per_call_tables(result):
    """The latency and the client CPU table of one placement, the targets, the notes."""
    median_us = {op: {client: samples.median_us() for client, samples in result[op].items()} for op in OPERATIONS}
    cpu_us = {op: {client: samples.cpu_us_per_call() for client, samples in result[op].items()} for op in OPERATIONS}
    below_zero = False

    def difference_rows(value):
        nonlocal below_zero
        for minuend, subtrahend in DIFFERENCES:
            cells = [value[op][minuend] - value[op][subtrahend] for op in OPERATIONS]
            mark = ""
            if (minuend, subtrahend) == BELOW_ZERO and any(cell < 0 for cell in cells):
                below_zero = True
                mark = " ¹"
            yield (f"{TERMS[minuend]} − {TERMS[subtrahend]}{mark}", *(fmt(cell, 2) for cell in cells))

    latency = [(CLIENTS[client], *(f"{fmt(result[op][client].median_us())} / {fmt(result[op][client].p99_us())}"
                                   for op in OPERATIONS))
               for client in CLIENTS]
    latency += difference_rows(median_us)
    cpu = [(CLIENTS[client], *(fmt(cpu_us[op][client], 2) for op in OPERATIONS)) for client in CLIENTS]
    cpu += difference_rows(cpu_us)

    # The module's overhead over a baseline: at most 2 µs, and at most half
    # of what the pure-Python client adds over it.
    targets = []
    for baseline in BASELINES:
        over = {op: median_us[op]["module"] - median_us[op][baseline] for op in OPERATIONS}
        pure_over = {op: median_us[op]["pure"] - median_us[op][baseline] for op in OPERATIONS}
        two_us = {SHORT_OPERATIONS[op]: over[op] <= 2.0 for op in OPERATIONS}
        half_pure = {SHORT_OPERATIONS[op]: over[op] <= pure_over[op] / 2 for op in OPERATIONS}
        targets.append(f"module − {TERMS[baseline]} ≤ 2 µs per call: {verdict(two_us)}")
        targets.append(f"module − {TERMS[baseline]} ≤ ½ × (pure Python − {TERMS[baseline]}): {verdict(half_pure)}")

    parts = [table(("latency, µs: median / p99", *SHORT_OPERATIONS.values()), latency), "",
             "Targets, on the median latencies:", *(paragraph(target, bullet=True) for target in targets), "",
             table(("client CPU, µs per call", *SHORT_OPERATIONS.values()), cpu)]
    if below_zero:
        parts += ["", paragraph(BELOW_ZERO_NOTE)]
    return parts


def per_call_sections(run, calls):
    clients = len(per_call.CLIENTS)
    parts = [paragraph(
        f"Calls timed: {', '.join(OPERATIONS.values())}; {run.rounds} interleaved rounds × {run.calls} timed "
        f"calls (+{run.warmup} untimed) per client and call = {run.rounds * run.calls} samples each, garbage "
        f"collection off; all {clients} clients send byte-identical frames (checked). \"Same syscalls\": also "
        "the module's drain before each request and TCP_QUICKACK after each reply. Differences are of medians "
        "(latency) or of CPU per call.")]
    for placement in shared_core_first(run.placements):
        timers = placement.timer_ns
        parts += ["", f"### Per call, {placement_title(placement)}", "",
                  paragraph(f"Taken off every sample, the empty timed region's median: "
                            f"Python {timers['python']:.0f} ns, C++ {timers['c++']:.0f} ns."), "",
                  *per_call_tables(calls[placement.name])]
    return parts


def firmware_section(run, firmware):
    placements = shared_core_first(run.placements)
    size_mb = per_call.FIRMWARE_SIZE / MB
    rate = {p.name: {client: size_mb / median(values) for client, values in firmware[p.name].items()}
            for p in placements}
    best = {p.name: {client: size_mb / min(values) for client, values in firmware[p.name].items()}
            for p in placements}
    names = {"raw": CLIENTS["raw"], "raw_same": CLIENTS["raw_same"], "module": "module",
             "module_py": "module, Python callbacks"}
    rows = [(name, *(f"{fmt(rate[p.name][client])} ({fmt(best[p.name][client])})" for p in placements))
            for client, name in names.items()]
    ok = {}
    for baseline in BASELINES:
        rows.append((f"module ÷ {TERMS[baseline]}",
                     *(f"{rate[p.name]['module'] / rate[p.name][baseline]:.3f} "
                       f"({best[p.name]['module'] / best[p.name][baseline]:.3f})" for p in placements)))
        ok[baseline] = {placement_name(p): rate[p.name]["module"] / rate[p.name][baseline] >= 0.9
                        for p in placements}
    return [
        "### Firmware update", "",
        paragraph(f"{per_call.FIRMWARE_SIZE // (1024 * 1024)} MiB in {per_call.CHUNK_SIZE:,}-byte chunks; "
                  f"{counted(run.firmware_rounds, 'update')} per client and placement, "
                  "interleaved; MB = 10^6 bytes. "
                  "Python callbacks: a subclass of `FirmwareUpdateCallbacks` whose methods do nothing."), "",
        table(("MB/s: median (best)", *(placement_name(p) for p in placements)), rows), "",
        "Targets, on the medians:",
        *(paragraph(f"module ÷ {TERMS[baseline]} ≥ 0.90: {verdict(ok[baseline])}", bullet=True)
          for baseline in BASELINES),
    ]


def discovery_rows(found, shared):
    for count, result in found.items():
        devices = counted(count, "device")
        duration = result["duration_ms"]
        target = f"≤ 300 ms: {yes_no(duration is not None and duration <= 300)}" if count == 32 else ""
        yield (f"Shortest scan finding all of {devices} in 10 of 10 runs",
               f"{fmt(duration, 0)} ms" if duration else f"none ({result['note']})", target)
        overheads = result["overheads_ms"]
        yield (f"Scan wall time − duration, {devices}: median / max",
               f"{fmt(median(overheads))} / {fmt(max(overheads) if overheads else None)} ms",
               f"max < 30 ms: {yes_no(bool(overheads) and max(overheads) < 30)}")
    if shared:
        yield ("One shared responder of 32 services: devices found by one scan",
               ", ".join(f"{found_count} in {duration} ms" for duration, found_count in shared.items()), "")


def other_section(run, results):
    rows = []
    notes = []
    if "discovery" in results:
        found = results["discovery"]
        rows += discovery_rows(found, results.get("shared"))
        steps = "; ".join(f"{counted(count, 'device')}, {counted(result['scans'], 'scan')}: "
                          + " ".join(f"{d}:{p}/{n}" for d, p, n in result["steps"])
                          for count, result in found.items())
        notes.append(
            f"Discovery: one responder per fake device (the advertiser, on core {run.helper_core}); durations in "
            f"steps of {discovery.STEP_MS} ms from {discovery.STEP_MS} ms, {discovery.RUNS} runs a step, a step ends "
            f"at its first incomplete scan; scans start ≥ {discovery.RATE_LIMIT_GAP} s after the previous one ended "
            f"(the responders' rate limit). Steps, ms:passed/run: {steps}.")
    if "import" in results:
        imports = results["import"]
        times = sorted(imports["times_ms"])
        rows.append(("Import of the module: median / min", f"{fmt(median(times), 2)} / {fmt(times[0], 2)} ms",
                     f"median < 5 ms: {yes_no(median(times) < 5)}"))
        notes.append(f"Import: {run.import_runs} fresh interpreters, `import brisel_qx_api` timed inside each "
                     f"(it imports {imports['extra_modules']} other modules).")
    if "memory" in results:
        memory = results["memory"]
        rows.append((f"Resident memory per connected device ({memory['devices']} connections)",
                     f"{fmt(memory['per_device_kib'], 2)} KiB", ""))
        notes.append(
            f"Memory: {memory['devices']} devices from {memory['scans']} scans of {run.memory_services} services "
            f"(all on one fake device), RSS {memory['baseline_kib']} → {memory['after_kib']} KiB; descriptors "
            f"added {memory['open_fds_added']}; the fake device then had "
            f"{memory['device_side_connections'].split()[1]} connections open.")
    if not rows:
        return []
    return ["### Discovery, import and memory", "",
            paragraph(f"Client on core {run.client_core}, fake devices on core {run.device_core}."), "",
            table(("measurement", "result", "target"), rows), "",
            *(paragraph(note, bullet=True) for note in notes)]


def report(run, results, seconds):
    """The whole report as Markdown text."""
    sections = []
    if "calls" in results:
        calls, firmware = results["calls"]
        sections += [per_call_sections(run, calls), firmware_section(run, firmware)]
    sections.append(other_section(run, results))
    sections.append([paragraph(f"Machine: {os.cpu_count()} cores ({run.usable_cores} usable); all on loopback in a "
                               f"private network namespace. Whole run: {seconds:.0f} s.")])
    text = "\n\n".join("\n".join(section) for section in sections if section)
    assert all(len(line) <= PROSE_WIDTH for line in text.splitlines() if not line.startswith("|")), \
        "a line of prose too long"
    return text
