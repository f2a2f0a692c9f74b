#!/usr/bin/env bash
# Line and branch coverage of src/ (clang source-based coverage) by the whole
# test suite and, separately, by the fuzz corpora; text summaries and HTML
# reports under build/coverage/report/. Run from the worktree top:
#
#   bash scripts/source-coverage.sh              # build, tests, corpora
#   bash scripts/source-coverage.sh tests        # only the test suite
#   bash scripts/source-coverage.sh corpora DIR  # only the corpora, with DIR/NAME/ beside fuzz/corpus/NAME/
#
# Open build/coverage/report/tests/index.html or .../corpora/index.html.
set -euo pipefail

what="${1:-all}"
extra="${2:-}"
jobs="${JOBS:-8}"
top="$(pwd)"
build="$top/build/coverage"
cmake --preset coverage >/dev/null
cmake --build --preset coverage -j"$jobs"

report() {  # name profdata binaries...
  local name="$1" data="$2"
  shift 2
  local first="$1"
  shift
  local objects=()
  for b in "$@"; do objects+=(-object "$b"); done
  mkdir -p "$build/report/$name"
  llvm-cov report "$first" "${objects[@]}" -instr-profile="$data" "$top/src" \
      | tee "$build/report/$name/summary.txt" | tail -n 1
  llvm-cov show "$first" "${objects[@]}" -instr-profile="$data" -format=html -show-branches=count \
      -show-line-counts-or-regions -output-dir="$build/report/$name" "$top/src" >/dev/null
  echo "$name: $build/report/$name/index.html"
}

fuzzers=()
while read -r f; do [ -n "$f" ] && fuzzers+=("$build/$f"); done < "$build/fuzzers.txt"

if [ "$what" = all ] || [ "$what" = tests ]; then
  rm -rf "$build/profiles/tests" && mkdir -p "$build/profiles/tests"
  # Every process of the suite (the tests, the runner they start, the fuzzers' short runs) writes its own profile.
  LLVM_PROFILE_FILE="$build/profiles/tests/%p-%m.profraw" ctest --preset coverage -j"$jobs" >/dev/null || true
  llvm-profdata merge -sparse "$build"/profiles/tests/*.profraw -o "$build/profiles/tests.profdata"
  echo "test suite, src/ (regions, functions, lines, branches):"
  report tests "$build/profiles/tests.profdata" "$build/boardinit_tests" "$build/boardinit" "${fuzzers[@]}"
fi

if [ "$what" = all ] || [ "$what" = corpora ]; then
  rm -rf "$build/profiles/corpora" && mkdir -p "$build/profiles/corpora"
  for f in "${fuzzers[@]}"; do
    name="$(basename "$f")"
    dirs=("$top/fuzz/corpus/$name")
    [ -n "$extra" ] && [ -d "$extra/$name" ] && dirs+=("$extra/$name")
    # -runs=0 replays the corpora once and stops.
    LLVM_PROFILE_FILE="$build/profiles/corpora/$name-%p.profraw" "$f" -runs=0 "${dirs[@]}" >/dev/null 2>&1 || true
  done
  llvm-profdata merge -sparse "$build"/profiles/corpora/*.profraw -o "$build/profiles/corpora.profdata"
  echo "fuzz corpora, src/ (regions, functions, lines, branches):"
  report corpora "$build/profiles/corpora.profdata" "${fuzzers[@]}"
fi
