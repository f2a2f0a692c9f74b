#!/usr/bin/env python3
"""Every test has a name a person can copy into --gtest_filter or ctest -R:
no parameter printed as bytes or a pointer, no bare index for a parameter.
And the suite's entries (one per gtest suite, or one per case of the slow
suites) run every gtest test exactly once between them.

usage: check_test_names.py TEST_BINARY BUILD_DIR
"""
import fnmatch
import json
import os
import re
import subprocess
import sys


def gtest_names(listing):
    """The full names the binary lists, and the unreadable ones among them."""
    names, bad = [], []
    suite = ""
    for line in listing.splitlines():
        if not line.startswith(" "):
            suite = line.split()[0] if line.strip() else suite
            continue
        name = line.split()[0]
        # INSTANTIATE_TEST_SUITE_P without a name generator numbers its cases.
        if "#" in line and re.search(r"/[0-9]+$", name):
            bad.append(f"{suite}{name}: parameter named by its index; give the instantiation a name generator")
        names.append(suite + name)
    return names, bad


def runs_of(entries, binary, names):
    """How many entries run each gtest test (gtest's filter: ':'-separated
    patterns, '-' before the ones left out)."""
    runs = dict.fromkeys(names, 0)
    by_suite = {}
    for name in names:
        by_suite.setdefault(name.split(".", 1)[0], []).append(name)
    for entry in entries:
        command = entry.get("command") or []
        if not command or os.path.realpath(command[0]) != binary:
            continue
        filters = [arg.split("=", 1)[1] for arg in command[1:] if arg.startswith("--gtest_filter=")]
        positive, _, negative = (filters[-1] if filters else "*").partition("-")
        chosen = set()
        for pattern in positive.split(":"):
            suite_only = re.fullmatch(r"([^*?.]+)\.\*", pattern)
            if suite_only:
                chosen.update(by_suite.get(suite_only.group(1), []))
            elif pattern in runs:
                chosen.add(pattern)
            else:
                chosen.update(n for n in names if fnmatch.fnmatchcase(n, pattern))
        for pattern in filter(None, negative.split(":")):
            chosen = {n for n in chosen if not fnmatch.fnmatchcase(n, pattern)}
        for name in chosen:
            runs[name] += 1
    return runs


def main():
    binary, build_dir = os.path.realpath(sys.argv[1]), sys.argv[2]
    listing = subprocess.run([binary, "--gtest_list_tests"], check=True, capture_output=True, text=True).stdout
    names, bad = gtest_names(listing)
    ctest = subprocess.run(["ctest", "--test-dir", build_dir, "-N"], check=True, capture_output=True, text=True).stdout
    for line in ctest.splitlines():
        match = re.match(r"\s*Test\s+#\d+: (.*)$", line)
        if match and re.search(r"GetParam|TypeParam|object <|0x[0-9a-f]{6,}", match.group(1)):
            bad.append(f"ctest name with a printed value: {match.group(1)[:120]}")
    shown = subprocess.run(["ctest", "--test-dir", build_dir, "--show-only=json-v1"], check=True,
                           capture_output=True, text=True).stdout
    # gtest leaves DISABLED_ tests out unless asked; so do the entries.
    enabled = [n for n in names if not re.search(r"(^|[./])DISABLED_", n)]
    for name, count in runs_of(json.loads(shown)["tests"], binary, enabled).items():
        if count != 1:
            bad.append(f"{name}: run by {count} ctest entries")
    for problem in bad:
        print(problem)
    print(f"{len(bad)} problems with test names" if bad else "every test name is readable, every test runs once")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
