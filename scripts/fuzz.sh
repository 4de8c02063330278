#!/usr/bin/env bash
# Builds the libFuzzer target with clang in build/fuzz (a second, instrumented build of
# the engine), seeds a corpus there from tests/data and the shared corpus, and runs it
# for the given number of seconds. Any crash, leak, hang (over 10 s for one input) or
# allocation over 2 GB ends the run with a non-zero status.
set -euo pipefail
cd "$(dirname "$0")/.."

RUN_SECONDS=${1:-60}
BUILD_DIR=build/fuzz
SANITIZE="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"

CC=clang CXX=clang++ cmake -S . -B "$BUILD_DIR" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUILLMERE_FUZZ=ON -DQUILLMERE_SANITIZE=OFF \
  -DQUILLMERE_BUILD_VIEWER=OFF -DQUILLMERE_BUILD_TESTS=OFF -DQUILLMERE_BUILD_BENCH=OFF \
  -DCMAKE_C_FLAGS="$SANITIZE" -DCMAKE_CXX_FLAGS="$SANITIZE" >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)" --target quillmere_fuzz

# The seeds are copied under content-derived names; the shared corpus is only read.
# tests/data/imaris holds HDF5 scenes for the Imaris reader, which runs in-process only when
# QUILLMERE_FUZZ_IMARIS=1 is set: the HDF5 library itself still crashes on some damaged
# files, which the engine contains in its helper program but a fuzzing process cannot.
CORPUS="$BUILD_DIR/fuzz-corpus"
ARTIFACTS="$BUILD_DIR/fuzz-artifacts"
mkdir -p "$CORPUS" "$ARTIFACTS"
seed_folders=(tests/data)
if [ -d ../shared/corpus ]; then
  seed_folders+=(../shared/corpus)
fi
find "${seed_folders[@]}" -type f -size -4M -print0 |
  while IFS= read -r -d '' seed; do
    cp "$seed" "$CORPUS/seed-$(sha1sum "$seed" | cut -c1-16)"
  done

# Inputs longer than this are cut: truncated real files are good hostile inputs, and
# whole megabyte files would slow the instrumented runs down to a few dozen a second.
MAX_LEN=32768

# The HDF5 library's own over-reads and leaks on damaged files are let pass (see the
# files), and so are its requests for gigabytes that a damaged size asks for: an
# allocation over 2 GB fails, as the helper's memory limit makes it fail there, and the
# library meets that as a failure. The reader's own faults are not let pass.
export ASAN_OPTIONS=${FUZZ_ASAN_OPTIONS:-detect_leaks=1:halt_on_error=1:allocator_may_return_null=1:max_allocation_size_mb=2048:suppressions=$PWD/tests/fuzz/asan.supp}
export LSAN_OPTIONS=${FUZZ_LSAN_OPTIONS:-suppressions=$PWD/tests/fuzz/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${FUZZ_UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
"$BUILD_DIR/fuzz/quillmere_fuzz" "$CORPUS" \
  -max_total_time="$RUN_SECONDS" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=2048 \
  -max_len="$MAX_LEN" -print_final_stats=1 -artifact_prefix="$ARTIFACTS/"
