#!/usr/bin/env python3
"""Every test has a name a person can copy into --gtest_filter or ctest -R:
no parameter printed as bytes or a pointer, no bare index for a parameter.

usage: check_test_names.py TEST_BINARY BUILD_DIR
"""
import re
import subprocess
import sys


def main():
    binary, build_dir = sys.argv[1], sys.argv[2]
    listing = subprocess.run([binary, "--gtest_list_tests"], check=True, capture_output=True, text=True).stdout
    bad = []
    suite = ""
    for line in listing.splitlines():
        if not line.startswith(" "):
            suite = line.split()[0] if line.strip() else suite
            continue
        name = line.split()[0]
        # INSTANTIATE_TEST_SUITE_P without a name generator numbers its cases.
        if "#" in line and re.search(r"/[0-9]+$", name):
            bad.append(f"{suite}{name}: parameter named by its index; give the instantiation a name generator")
    ctest = subprocess.run(["ctest", "--test-dir", build_dir, "-N"], check=True, capture_output=True, text=True).stdout
    for line in ctest.splitlines():
        match = re.match(r"\s*Test\s+#\d+: (.*)$", line)
        if match and re.search(r"GetParam|TypeParam|object <|0x[0-9a-f]{6,}", match.group(1)):
            bad.append(f"ctest name with a printed value: {match.group(1)[:120]}")
    for problem in bad:
        print(problem)
    print(f"{len(bad)} unreadable test names" if bad else "every test name is readable")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
