#!/bin/bash -eu
# Builds every fuzzer with the engine's compiler, flags and fuzzing engine
# into $OUT, with its seed corpus, dictionary and options. The engine runs
# this in $SRC/boardinit; a test runs it the same way without a container.
set -eu
src=$(cd "$SRC/boardinit" && pwd -P)
cd "$src"
build="$WORK/boardinit-fuzzers"

case "$ARCHITECTURE" in
  i386) ;;
  *)
    echo "build.sh: ARCHITECTURE=$ARCHITECTURE is not supported: the simulator is 32-bit like the" \
         "firmware (pointers in 32-bit record fields); build with ARCHITECTURE=i386" >&2
    exit 1
    ;;
esac
case "$SANITIZER" in
  address | undefined | coverage) ;;
  *)
    echo "build.sh: SANITIZER=$SANITIZER is not supported on i386 (address, undefined, coverage)" >&2
    exit 1
    ;;
esac

# Ninja compiles every object at once, the fuzzers' among them, and waits
# only to link; make builds the libraries one after another and the
# fuzzers' objects after them. A build folder kept from an earlier run
# keeps its generator.
generator="Unix Makefiles"
if [ -f "$build/CMakeCache.txt" ]; then
  generator=$(sed -n 's/^CMAKE_GENERATOR:INTERNAL=//p' "$build/CMakeCache.txt")
elif command -v ninja >/dev/null; then
  generator=Ninja
fi
# Our own sanitizer flags stay off: the engine's are in CFLAGS/CXXFLAGS.
cmake -S "$src" -B "$build" -G "$generator" \
  -DCMAKE_C_COMPILER="$CC" -DCMAKE_CXX_COMPILER="$CXX" -DCMAKE_BUILD_TYPE= \
  -DCMAKE_C_FLAGS="$CFLAGS" -DCMAKE_CXX_FLAGS="$CXXFLAGS" \
  -DBOARDINIT_SANITIZE=OFF -DBOARDINIT_TESTS=OFF -DBOARDINIT_FUZZ=ON \
  -DFUZZING_ENGINE_FLAGS="$LIB_FUZZING_ENGINE" >/dev/null
cmake --build "$build" --target fuzzers -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"

while read -r name; do
  [ -n "$name" ] || continue
  cp "$build/$name" "$OUT/"
  corpus="$src/fuzz/corpus/$name"
  rm -f "$OUT/${name}_seed_corpus.zip"
  if [ -d "$corpus" ] && [ -n "$(ls -A "$corpus")" ]; then
    (cd "$corpus" && zip -q -X "$OUT/${name}_seed_corpus.zip" -- *)
  fi
  [ -f "$src/fuzz/$name.dict" ] && cp "$src/fuzz/$name.dict" "$OUT/"
  if [ -f "$src/fuzz/$name.options" ]; then
    cp "$src/fuzz/$name.options" "$OUT/"
  else
    # Every boot runs the whole module; a slow input is a finding only well past that.
    printf '[libfuzzer]\ntimeout = 60\n' >"$OUT/$name.options"
  fi
done <"$build/fuzzers.txt"
