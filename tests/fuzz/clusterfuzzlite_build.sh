#!/usr/bin/env bash
# Runs .clusterfuzzlite/build.sh as the cluster engine does, without a
# container: the engine's variables set by hand for an i386 address-sanitizer
# build with libFuzzer, a fresh $OUT, then checks what landed there and runs
# each fuzzer briefly on its unpacked seed corpus with its options.
# Usage: clusterfuzzlite_build.sh SOURCE_DIR DIR JOBS FUZZER...
set -euo pipefail
source_dir=$1 dir=$2 jobs=$3
shift 3
fuzzers=("$@")
[ ${#fuzzers[@]} -gt 0 ] || { echo "no fuzzers given" >&2; exit 2; }

# The engine's layout: the project under $SRC, build state under $WORK
# (kept between runs, as the engine keeps it), results in $OUT.
mkdir -p "$dir/src" "$dir/work"
ln -sfn "$source_dir" "$dir/src/boardinit"
out=$(mktemp -d "$dir/out.XXXXXX")
trap 'rm -rf "$out"' EXIT

# A 64-bit build is refused before anything is built, saying why.
if message=$(env SRC="$dir/src" WORK="$dir/work" OUT="$out" ARCHITECTURE=x86_64 SANITIZER=address \
                 bash "$source_dir/.clusterfuzzlite/build.sh" 2>&1); then
  echo "FAIL: build.sh accepted ARCHITECTURE=x86_64" >&2; exit 1
fi
grep -q "ARCHITECTURE=x86_64 is not supported" <<<"$message" || { echo "FAIL: unclear refusal: $message" >&2; exit 1; }

flags="-m32 -O1 -fno-omit-frame-pointer -gline-tables-only -fsanitize=address -fsanitize-address-use-after-scope -fsanitize=fuzzer-no-link"
(
  cd "$dir/src/boardinit"
  env SRC="$dir/src" WORK="$dir/work" OUT="$out" CC=clang CXX=clang++ \
      CFLAGS="$flags" CXXFLAGS="$flags" LIB_FUZZING_ENGINE=-fsanitize=fuzzer \
      SANITIZER=address ARCHITECTURE=i386 FUZZING_LANGUAGE=c++ \
      CMAKE_BUILD_PARALLEL_LEVEL="$jobs" \
      bash "$source_dir/.clusterfuzzlite/build.sh"
)

failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }
for name in "${fuzzers[@]}"; do
  [ -x "$out/$name" ] || fail "$name: no fuzzer in \$OUT"
  [ -s "$out/${name}_seed_corpus.zip" ] || fail "$name: no ${name}_seed_corpus.zip"
  if [ -f "$source_dir/fuzz/$name.dict" ]; then
    cmp -s "$source_dir/fuzz/$name.dict" "$out/$name.dict" || fail "$name: $name.dict missing or different"
  fi
  grep -qx '\[libfuzzer\]' "$out/$name.options" 2>/dev/null || fail "$name: no [libfuzzer] section in $name.options"
  # Every seed is in the archive.
  if [ -f "$out/${name}_seed_corpus.zip" ]; then
    packed=$(unzip -Z1 "$out/${name}_seed_corpus.zip" | sort)
    seeds=$(ls -A "$source_dir/fuzz/corpus/$name" | sort)
    [ "$packed" = "$seeds" ] || fail "$name: the seed archive does not hold exactly fuzz/corpus/$name"
  fi
done
# Nothing else is built: every binary in $OUT is a listed fuzzer.
for f in "$out"/*; do
  [ -x "$f" ] && [ -f "$f" ] || continue
  printf '%s\n' "${fuzzers[@]}" | grep -qx "$(basename "$f")" || fail "$(basename "$f"): not a fuzzer of the build"
done
[ $failed -eq 0 ] || exit 1
echo "in \$OUT:"; (cd "$out" && ls -1)

# Each fuzzer a few seconds on its seeds, with the flags its options file
# gives and its dictionary, as the engine starts it.
pids=()
for name in "${fuzzers[@]}"; do
  corpus="$out/corpus-$name"
  mkdir -p "$corpus"
  unzip -q -o "$out/${name}_seed_corpus.zip" -d "$corpus"
  args=()
  while IFS='=' read -r key value; do
    key=$(echo "$key" | tr -d ' ') value=$(echo "$value" | tr -d ' ')
    [ -n "$key" ] && [ -n "$value" ] && args+=("-$key=$value")
  done < <(grep -v '^\s*[[#;]' "$out/$name.options")
  [ -f "$out/$name.dict" ] && args+=("-dict=$out/$name.dict")
  "$out/$name" "${args[@]}" -max_total_time=3 -seed=1 -artifact_prefix="$out/" "$corpus" >"$out/$name.log" 2>&1 &
  pids+=($!)
done
for i in "${!fuzzers[@]}"; do
  if ! wait "${pids[$i]}"; then
    fail "${fuzzers[$i]} failed on its seeds:"
    tail -40 "$out/${fuzzers[$i]}.log" >&2
  else
    echo "${fuzzers[$i]}: $(grep -o 'Done [0-9]* runs in [0-9]* second(s)' "$out/${fuzzers[$i]}.log")"
  fi
done
exit $failed
