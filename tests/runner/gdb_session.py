#!/usr/bin/env python3
"""Debian's gdb in batch mode against `boardinit boot --image --gdb PORT`.

A session stops at a module function by name, reads an argument, steps over
one hardware access and sees it in `monitor trace`, runs to the end; the
boot's report equals the one without a debugger, at both execute-in-place
addresses. Bad use: a port in use, a debugger that disconnects mid-boot, a
breakpoint outside the image.

Usage: gdb_session.py BOARDINIT DEBUG_IMAGE GDB
"""
import json
import os
import re
import socket
import subprocess
import sys
import tempfile

RUNNER, DEBUG_IMAGE, GDB = sys.argv[1], sys.argv[2], sys.argv[3]
FUNCTION = "FruEepromRead"
SOURCE = "BoardIdentity.cpp"
ADDRESSES = (0xFFE10060, 0xFFF40000)
failures = []


def check(condition, what, detail=""):
    if not condition:
        failures.append(what)
        print(f"FAIL: {what}\n{detail}", file=sys.stderr)
    return condition


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def plain_report(address):
    run = subprocess.run([RUNNER, "boot", "--image", "--json", "--load-address", hex(address)],
                         capture_output=True, text=True, timeout=40)
    assert run.returncode == 0, run.stderr
    return json.loads(run.stdout)


def debug(address, commands, port=None, extra=()):
    """Runs the boot under gdb; returns gdb's output, the runner's status, report and console."""
    port = port or free_port()
    runner = subprocess.Popen([RUNNER, "boot", "--image", "--json", "--load-address", hex(address),
                               "--gdb", str(port), *extra], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    # Byte by byte: what follows must stay in the pipe for communicate().
    waiting = b""
    while not waiting.endswith(b"\n"):
        byte = os.read(runner.stderr.fileno(), 1)
        if not byte:
            break
        waiting += byte
    waiting = waiting.decode()
    if "waiting for a debugger" not in waiting:
        out, err = runner.communicate(timeout=40)
        return "", runner.returncode, out.decode(), waiting + err.decode()
    with tempfile.NamedTemporaryFile("w", suffix=".gdb") as script:
        script.write("set pagination off\nset confirm off\n")
        script.write(f"add-symbol-file {DEBUG_IMAGE} -o {address:#x}\n")
        script.write(f"target remote 127.0.0.1:{port}\n")
        script.write("\n".join(commands) + "\n")
        script.flush()
        gdb = subprocess.run([GDB, "-batch", "-nx", "-x", script.name], capture_output=True, text=True,
                             timeout=40)
    out, err = runner.communicate(timeout=40)
    return gdb.stdout + gdb.stderr, runner.returncode, out.decode(), waiting + err.decode()


def accesses(gdb_output):
    """The access counts and last accesses the `monitor trace 1` commands printed, in order."""
    return [(int(m.group(1)), m.group(2).strip())
            for m in re.finditer(r"^(\d+) accesses\n\s+#\d+\s+(.*)$", gdb_output, re.M)]


# The whole session, at both addresses.
for address in ADDRESSES:
    expected = plain_report(address)
    output, status, out, console = debug(address, [
        f"break {FUNCTION}",
        "continue",
        # The companion has line tables only; the optimiser passes this
        # function's first argument (the EEPROM offset) in ecx.
        "print/u $ecx & 0xff",
        "info registers eip",
        # Into the first inlined port write, instruction by instruction up
        # to its OUT, and one step over it: one hardware access.
        "break IoWrite8",
        "continue",
        "while *(unsigned char *)$pc != 0xee\n  stepi\nend",
        "x/i $pc",
        "monitor trace 1",
        "stepi",
        "monitor trace 1",
        "monitor time",
        "monitor io 0x406",
        "monitor pci 0:31:0 0x80",
        "monitor mmio 0xE00F8000",
        "monitor hobs",
        "delete",
        "continue",
    ])
    where = f"at {address:#x}"
    stop = re.search(rf"Breakpoint 1, (?:0x[0-9a-f]+ in )?{FUNCTION} \(.*\)\s+at (\S+):(\d+)", output)
    if check(stop, f"{where}: stopped at {FUNCTION} with a source file and line", output):
        check(stop.group(1).endswith(SOURCE), f"{where}: the stop names {SOURCE}", stop.group(0))
    check(re.search(r"^\$1 = 3$", output, re.M), f"{where}: read the argument (the first read is of offset 3)", output)
    check(re.search(r"Breakpoint 2\.\d+, .*IoWrite8", output), f"{where}: stopped in a port write", output)
    check(re.search(r"=> 0x[0-9a-f]+ <\S+>:\s+out\s+%al,\(%dx\)", output), f"{where}: stepped up to its OUT", output)
    eip = re.search(r"^eip\s+(0x[0-9a-f]+)", output, re.M)
    check(eip and address <= int(eip.group(1), 16) < address + 0x100000, f"{where}: eip inside the image", output)
    trace = accesses(output)
    if check(len(trace) == 2, f"{where}: two monitor trace outputs", output):
        check(trace[1][0] == trace[0][0] + 1 and trace[1][1] != trace[0][1],
              f"{where}: exactly one hardware access between them", str(trace))
        check(" io " in f" {trace[1][1]} " and "write" in trace[1][1], f"{where}: it is the port write", trace[1][1])
    check(re.search(r"virtual time \d+ ns", output), f"{where}: monitor time", output)
    check("io 0x0406 = 0x" in output, f"{where}: monitor io", output)
    check("pci 0:31:0 0x080 = 0x" in output, f"{where}: monitor pci", output)
    check(re.search(r"^mmio 0xE00F8000 = 0x[0-9A-F]{4}8086$", output, re.M), f"{where}: monitor mmio", output)
    check("HANDOFF" in output, f"{where}: monitor hobs", output)
    check("exited normally" in output, f"{where}: the boot ran to its end", output)
    check(status == 0, f"{where}: the runner succeeded", console)
    check(out and json.loads(out) == expected, f"{where}: the report equals the one without the debugger", console)

# A debugger that goes away mid-boot: the boot runs on and reports.
expected = plain_report(ADDRESSES[0])
output, status, out, console = debug(ADDRESSES[0], [f"break {FUNCTION}", "continue", "disconnect"])
check("the debugger disconnected; the boot runs to its end" in console, "disconnect: said on the console", console)
check(status == 0 and json.loads(out) == expected, "disconnect: the boot ended with its report", console)

# A debugger that dies while the boot waits for it: the same.
output, status, out, console = debug(ADDRESSES[0], [f"break {FUNCTION}", "continue", "shell kill -9 $PPID"])
check("the debugger disconnected; the boot runs to its end" in console, "debugger killed: said on the console", console)
check(status == 0 and out and json.loads(out) == expected, "debugger killed: the boot ended with its report", console)

# A breakpoint where the image is not: refused with the image's range; gdb
# detaches at its end and the boot runs on.
output, status, out, console = debug(ADDRESSES[0], ["break *0x1000", "continue"])
check("Cannot insert breakpoint" in output, "outside: gdb reports the refusal", output)
check("breakpoint at 0x00001000 is outside the image (0xFFE10060-" in console,
      "outside: the runner names the image's range", console)
check(status == 0 and out and json.loads(out) == expected, "outside: the boot ended with its report", console)

# A write into the image is refused as flash refuses it.
output, status, out, console = debug(ADDRESSES[0], ["set var *(unsigned char *)$pc = 0x90"])
check(re.search(r"Cannot access memory at address 0xffe1[0-9a-f]{4}\b", output), "image write: gdb reports the refusal",
      output)
check("the image executes in place from flash and is read-only" in console, "image write: the runner says why",
      console)
check(status == 0 and out and json.loads(out) == expected, "image write: the boot ran as without it", console)

# kill ends the boot there, with its report.
output, status, out, console = debug(ADDRESSES[0], [f"break {FUNCTION}", "continue", "kill"])
check(out and (json.loads(out)["stopped"] or {}).get("detail") == "the debugger ended the boot",
      "kill: the boot stopped with its report", console + out[:2000])

# An emulator fault stops the debugger with a signal and the fault's text.
output, status, out, console = debug(ADDRESSES[0], ["continue", "info registers eip", "continue"],
                                     extra=("--step-budget", "20000"))
check("Program received signal SIGSEGV" in output, "fault: gdb stopped with SIGSEGV", output)
check("step budget of 20000 instructions exhausted" in output, "fault: its text on gdb's console", output)
check("step budget of 20000 instructions exhausted" in console, "fault: its text on the runner's console", console)
check("exited with code 01" in output, "fault: continuing ends the boot", output)
check(status == 1 and out and json.loads(out)["emulation"]["fault"], "fault: the boot reported it", console)

# An interrupt while the boot runs (a device stuck for seconds): the
# debugger gets the processor where it is, and kill ends the boot there.
stuck = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scenarios", "smbus-stuck-busy.toml")
output, status, out, console = debug(ADDRESSES[0], ["shell (sleep 1; kill -INT $PPID) &", "continue",
                                                    "monitor time", "kill"], extra=(stuck,))
check("Program received signal SIGINT" in output, "interrupt: gdb stopped with SIGINT", output)
check(out and (json.loads(out)["stopped"] or {}).get("detail") == "the debugger ended the boot",
      "interrupt: kill ended the boot with its report", console + output)

# A port that is taken.
with socket.socket() as taken:
    taken.bind(("127.0.0.1", 0))
    taken.listen(1)
    port = taken.getsockname()[1]
    output, status, out, console = debug(ADDRESSES[0], [], port=port)
    check(status == 2 and f"port {port} is in use" in console, "port in use: a clear message", console)

if failures:
    sys.exit(f"{len(failures)} check(s) failed")
print("gdb sessions: all checks passed")
