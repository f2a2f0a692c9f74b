"""Validates boardinit's JSON report for each given machine against docs/report-schema.json."""
import json
import os
import shlex
import subprocess
import sys

import jsonschema

runner, schema_path, *machines = sys.argv[1:]
with open(schema_path) as f:
    schema = json.load(f)
validator = jsonschema.Draft202012Validator(schema)
failures = 0
for machine in [None] + machines:
    args = [runner, "boot", "--json", "--trace"] + ([machine] if machine else [])
    args += shlex.split(os.environ.get("BOARDINIT_BOOT_ARGS", ""))
    report = json.loads(subprocess.run(args, check=True, capture_output=True, text=True).stdout)
    errors = list(validator.iter_errors(report))
    for error in errors[:5]:
        print(f"{machine or 'default'}: {'/'.join(map(str, error.path))}: {error.message}")
    failures += bool(errors)
    print(f"{machine or 'default machine'}: {'invalid' if errors else 'valid'}")
print(f"{len(machines) + 1 - failures} passed, {failures} failed")
sys.exit(1 if failures else 0)
