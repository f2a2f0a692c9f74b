"""Scenario baseline: what each scenario's boot shows the outside world, checked in.

For every machine description the runner boots it twice, on the host build and
as the firmware image under emulation, and reduces the JSON report to what must
not move when code is only rearranged: the published records and their buffers
(bytes, pointers set aside), PPIs, HOBs, foundation calls, outside calls, the
scripted and after-boot calls into the module, CMOS,
progress codes, boot mode, resets, the hardware access trace (order, kind,
width, address, value, time) and virtual time. Addresses of records, buffers,
HOBs and service slots depend on where the code and the pool sit and are left
out; so are the emulation figures (image size, instructions, stack) and the
step timeline, which follows inlining.

The reduction of scenario NAME is kept in expected/NAME.txt; when the emulated
boot reduces differently from the host boot, its reduction is kept in
expected/NAME.emu.txt.  The trace is kept as a digest per block of accesses, so
a failure names the first block that moved and prints what it holds now.

  check:       scenario_baseline.py check  RUNNER IMAGE [--mode host|emulated] SCENARIO...
  regenerate:  scenario_baseline.py update RUNNER IMAGE SCENARIO...
               (or: cmake --build --preset default --target update-scenario-baseline)
"""
import concurrent.futures
import difflib
import glob
import hashlib
import json
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
EXPECTED = os.path.join(HERE, "expected")
TOP = os.path.dirname(os.path.dirname(HERE))
BLOCK = 128          # trace entries (and foundation calls past the listed ones) per digest
LISTED_CALLS = 400   # foundation calls listed in full
REGENERATE = "cmake --build --preset default --target update-scenario-baseline"
HEX_ADDRESS = re.compile(r"0x[0-9A-Fa-f]{5,8}\b")


def boot(runner, image, scenario, emulated):
    args = [runner, "boot", os.path.relpath(os.path.abspath(scenario), TOP), "--json", "--trace"]
    if emulated:
        args.append("--image=" + image)
    done = subprocess.run(args, cwd=TOP, capture_output=True, text=True)
    if done.returncode not in (0, 1):
        return None, f"exit {done.returncode}: {done.stderr.strip()}"
    return json.loads(done.stdout), f"exit {done.returncode}"


def masked(bytes_text, offsets):
    """Hex bytes with the 4-byte pointers at the given offsets shown as '@@'."""
    b = bytes_text.split()
    for o in offsets or []:
        for i in range(o, min(o + 4, len(b))):
            b[i] = "@@"
    return b


def rows(b, indent="    "):
    """32 bytes a row; a run of rows equal to the one before shows as one '*' (as hexdump does)."""
    out, last = [], None
    for o in range(0, len(b), 32):
        row = " ".join(b[o:o + 32])
        if row == last and o + 32 < len(b):
            if out[-1] != indent + "*":
                out.append(indent + "*")
            continue
        out.append(f"{indent}{o:04X}: {row}")
        last = row
    return out


def compact(value):
    return json.dumps(value, sort_keys=True, separators=(",", ":"))


def strip_addresses(value, drop):
    if isinstance(value, dict):
        return {k: strip_addresses(v, drop) for k, v in value.items() if k not in drop}
    if isinstance(value, list):
        return [strip_addresses(v, drop) for v in value]
    return value


def strip_address_keys(value):
    """Without the fields naming addresses of foundation memory or code."""
    if isinstance(value, dict):
        return {k: strip_address_keys(v) for k, v in value.items() if not k.endswith("_address")}
    if isinstance(value, list):
        return [strip_address_keys(v) for v in value]
    return value


def trace_line(e):
    return f"{e['time_ns']} {e['space']}-{e['op']} w{e['width']} {e['address']} {e['value']}" + (
        " unmodelled" if e.get("unmodelled") else "")


def reduce_report(report, status):
    out = [f"runner {status}"]
    for key in ("entry", "boot_mode", "stopped", "ended_in_reset", "resets", "board", "progress_codes", "cmos"):
        out.append(f"{key} {compact(report.get(key))}")
    if (report.get("emulation") or {}).get("fault") is not None:
        out.append(f"emulation fault {compact(report['emulation']['fault'])}")
    stats = dict(report.get("statistics", {}))
    out.append(f"statistics {compact(stats)}")
    out.append(f"phases {compact(report.get('timeline', {}).get('phases'))}")

    out.append("ppis")
    for p in report.get("ppis", []):
        out.append(f"  {p.get('time_ns')} {p.get('installed_by')} {p.get('flags')} {p.get('guid')} {p.get('name')}")

    out.append("hobs")
    for h in report.get("hobs", []):
        rest = {k: v for k, v in h.items() if k not in ("hob_address", "data", "type", "length")}
        out.append(f"  {h.get('type')} {h.get('length')} {compact(rest)}")
        if "data" in h:
            out += rows(h["data"].split())

    out.append("records")
    for r in report.get("records", []):
        slots = [f"{f['offset']}={f['service']}" for f in r.get("fields", []) if "service" in f]
        out.append(f"  {r.get('ppi')} {r.get('name')} {r.get('guid')} size {r.get('size')}")
        if slots:
            out.append(f"    services {' '.join(slots)}")
        for b in r.get("blocks", []):
            out.append(f"    block {b.get('id')} {b.get('name')} offset {b.get('offset')} revision {b.get('revision')}"
                       f" size {b.get('size')}")
            bslots = [f"{f['offset']}={f['service']}" for f in b.get("fields", []) if "service" in f]
            if bslots:
                out.append(f"      services {' '.join(bslots)}")
        out += rows(masked(r.get("bytes", ""), r.get("address_offsets")))
        for b in r.get("buffers", []):
            out.append(f"    buffer {b.get('field')} {b.get('name')} size {b.get('size')} readable {b.get('readable')}")
            out += rows(masked(b.get("bytes", ""), b.get("address_offsets")), "      ")

    out.append("foundation_calls")
    out.append(f"  dropped {report.get('foundation_calls_dropped')}")
    calls = [f"{c.get('time_ns')} {'.' * c.get('depth', 0)}{c.get('service')} {c.get('status')} "
             f"{HEX_ADDRESS.sub('@', c.get('detail', ''))}" for c in report.get("foundation_calls", [])]
    out += ["  " + c for c in calls[:LISTED_CALLS]]
    out += digests(calls[LISTED_CALLS:], LISTED_CALLS)

    out.append("outside_calls")
    for c in report.get("outside_calls", []):
        out.append(f"  {compact(strip_addresses(c, ()))}")
    training = report.get("memory_training")
    if training is not None:
        out.append("memory_training")
        for key, value in sorted(training.items()):
            if key.endswith("_address"):
                continue
            if isinstance(value, list):
                out.append(f"  {key}")
                out += [f"    {compact(v)}" for v in value]
            else:
                out.append(f"  {key} {compact(value)}")

    for key in ("memory_init_calls", "after_boot"):
        section = report.get(key)
        if section is None:
            continue
        out.append(key)
        if section.get("failure") is not None:
            out.append(f"  failure {section['failure']}")
        for c in section.get("calls", []):
            out.append(f"  {compact(strip_address_keys(c))}")

    trace = report.get("trace", [])
    out.append(f"trace {len(trace)} entries, {report.get('trace_dropped')} dropped, digests of {BLOCK}")
    out += digests(list(map(trace_line, trace)))
    return out, trace


def digest(lines):
    return hashlib.sha256("\n".join(lines).encode()).hexdigest()[:16]


def digests(lines, first=0):
    """One line per block of BLOCK lines: index range, first and last time, digest."""
    out = []
    for start in range(0, len(lines), BLOCK):
        block = lines[start:start + BLOCK]
        out.append(f"  [{first + start}..{first + start + len(block) - 1}] {block[0].split()[0]}..{block[-1].split()[0]}"
                   f" ns {digest(block)}")
    return out


def name_of(scenario):
    return os.path.splitext(os.path.basename(scenario))[0]


def expected_path(name, emulated):
    if emulated:
        emu = os.path.join(EXPECTED, name + ".emu.txt")
        if os.path.exists(emu):
            return emu
    return os.path.join(EXPECTED, name + ".txt")


def first_moved_block(old, trace):
    at = next((i for i, line in enumerate(old) if line.startswith("trace ")), len(old))
    for line in old[at + 1:]:
        m = re.match(r"\s+\[(\d+)\.\.(\d+)\] \S+ ns (\w+)$", line)
        if not m:
            continue
        start, end = int(m.group(1)), int(m.group(2))
        block = trace[start:end + 1]
        if digest(list(map(trace_line, block))) != m.group(3):
            return start, block
    return None


def check(runner, image, scenarios, modes):
    failed = checked = 0
    for scenario in scenarios:
        name = name_of(scenario)
        for emulated in modes:
            checked += 1
            label = f"{name} ({'emulated image' if emulated else 'host build'})"
            path = expected_path(name, emulated)
            report, status = boot(runner, image, scenario, emulated)
            if report is None:
                print(f"{label}: FAILED to boot: {status}")
                failed += 1
                continue
            if not os.path.exists(path):
                print(f"{label}: FAILED: no baseline {os.path.relpath(path, TOP)}; record it with `{REGENERATE}`"
                      " and commit tests/baseline/expected/")
                failed += 1
                continue
            now, trace = reduce_report(report, status)
            with open(path) as f:
                old = f.read().splitlines()
            if now == old:
                print(f"{label}: same as baseline")
                continue
            failed += 1
            print(f"{label}: FAILED: differs from {os.path.relpath(path, TOP)}")
            diff = list(difflib.unified_diff(old, now, "baseline", "now", lineterm="", n=2))
            print("\n".join(diff[:80]) + ("\n  ..." if len(diff) > 80 else ""))
            moved = first_moved_block(old, trace)
            if moved:
                start, block = moved
                print(f"  trace entries from #{start} now read:")
                for i, e in enumerate(block[:24]):
                    print(f"    #{start + i} {trace_line(e)}")
            print(f"  If the change is intended, regenerate with `{REGENERATE}`, review `git diff tests/baseline`"
                  " and commit it with the change.")
    print(f"{checked - failed} passed, {failed} failed")
    return 1 if failed else 0


def record(runner, image, scenario):
    name = name_of(scenario)
    reduced = {}
    for emulated in (False, True):
        report, status = boot(runner, image, scenario, emulated)
        if report is None:
            return name, None, f"cannot boot ({'emulated' if emulated else 'host'}): {status}"
        reduced[emulated] = reduce_report(report, status)[0]
    files = {name + ".txt": reduced[False]}
    if reduced[True] != reduced[False]:
        files[name + ".emu.txt"] = reduced[True]
    return name, files, "recorded" + (" (the emulated image's differs from the host build's)" if len(files) > 1 else "")


def update(runner, image, scenarios, modes):
    os.makedirs(EXPECTED, exist_ok=True)
    with concurrent.futures.ThreadPoolExecutor(max_workers=min(8, os.cpu_count() or 1)) as pool:
        results = list(pool.map(lambda s: record(runner, image, s), scenarios))
    failed = False
    for name, files, note in results:
        print(f"{name}: {note}")
        if files is None:
            failed = True
            continue
        for file in (name + ".txt", name + ".emu.txt"):
            if file in files:
                with open(os.path.join(EXPECTED, file), "w") as f:
                    f.write("\n".join(files[file]) + "\n")
            elif os.path.exists(os.path.join(EXPECTED, file)):
                os.remove(os.path.join(EXPECTED, file))
    # Baselines of scenarios that are gone.
    present = {name_of(s) for s in glob.glob(os.path.join(TOP, "scenarios", "*.toml"))}
    for file in os.listdir(EXPECTED):
        if file.split(".")[0] not in present:
            print(f"{file}: scenario gone, baseline removed")
            os.remove(os.path.join(EXPECTED, file))
    return 1 if failed else 0


def main(argv):
    modes = (False, True)
    if "--mode" in argv:
        at = argv.index("--mode")
        modes = {"host": (False,), "emulated": (True,)}.get(argv[at + 1] if at + 1 < len(argv) else "")
        del argv[at:at + 2]
        if modes is None:
            print("--mode takes host or emulated")
            return 2
    if len(argv) < 4 or argv[0] not in ("check", "update"):
        print(__doc__)
        return 2
    command, runner, image, *scenarios = argv
    return (check if command == "check" else update)(os.path.abspath(runner), os.path.abspath(image),
                                                     sorted(scenarios), modes)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
