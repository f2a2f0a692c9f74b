"""Validates boardinit's JSON report for each given machine against docs/report-schema.json.

  validate_report.py RUNNER SCHEMA [--reports DIR] MACHINE...

With --reports, a machine's report already kept as DIR/NAME.json (the
scenario baseline keeps the reports of the same command, from boots that
exited 0) is validated instead of booting the machine again.
"""
import json
import os
import shlex
import subprocess
import sys

import jsonschema

args = sys.argv[1:]
reports = None
if "--reports" in args:
    at = args.index("--reports")
    reports = args[at + 1]
    del args[at:at + 2]
runner, schema_path, *machines = args
with open(schema_path) as f:
    schema = json.load(f)
validator = jsonschema.Draft202012Validator(schema)
failures = 0
for machine in [None] + machines:
    kept = reports and machine and os.path.join(reports, os.path.splitext(os.path.basename(machine))[0] + ".json")
    if kept and os.path.exists(kept):
        with open(kept) as f:
            report = json.load(f)
    else:
        command = [runner, "boot", "--json", "--trace"] + ([machine] if machine else [])
        command += shlex.split(os.environ.get("BOARDINIT_BOOT_ARGS", ""))
        report = json.loads(subprocess.run(command, check=True, capture_output=True, text=True).stdout)
    errors = list(validator.iter_errors(report))
    for error in errors[:5]:
        print(f"{machine or 'default'}: {'/'.join(map(str, error.path))}: {error.message}")
    failures += bool(errors)
    print(f"{machine or 'default machine'}: {'invalid' if errors else 'valid'}")
print(f"{len(machines) + 1 - failures} passed, {failures} failed")
sys.exit(1 if failures else 0)
