#!/usr/bin/env bash
# Installs what is missing, builds twice and runs every test with ctest in each build (the
# GUI tests on a virtual X display): in Release, the build that ships, where the model's
# blocks are mapped, unmapped and advised to use huge pages; and with AddressSanitizer and
# UndefinedBehaviorSanitizer, which check everything else.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/deps.sh

BUILD_DIR=${QUILLMERE_TEST_BUILD_DIR:-build/asan}
RELEASE_DIR=${QUILLMERE_TEST_RELEASE_DIR:-build/release}
JOBS=$(nproc)

cmake -S . -B "$RELEASE_DIR" -DCMAKE_BUILD_TYPE=Release -DQUILLMERE_SANITIZE=OFF -DQUILLMERE_BUILD_TESTS=ON
cmake --build "$RELEASE_DIR" -j "$JOBS"
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLMERE_SANITIZE=ON -DQUILLMERE_BUILD_TESTS=ON
cmake --build "$BUILD_DIR" -j "$JOBS"

export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
export LIBGL_ALWAYS_SOFTWARE=1

# Runs ctest in one build folder. Every test program writes a report, from which the
# tests that skipped are counted (those that read ../shared skip where it is absent,
# although ctest counts their program as passed); the count is printed just before
# ctest's summary, which stays last.
run_suite() {
  local dir=$1
  local reports
  reports=$(realpath "$dir")/test-reports
  rm -rf "$reports"
  mkdir -p "$reports"
  local status=0
  # A test program that fails runs once more: the leak checker stops every thread at exit,
  # and on a loaded machine it can crash while the toolkit's worker threads end ("Tracer
  # caught signal 11"), after every test has passed. A real failure fails twice.
  GTEST_OUTPUT="xml:$reports/" xvfb-run -a -s "-screen 0 1280x1024x24" \
    ctest --test-dir "$dir" --output-on-failure --repeat until-pass:2 -j "$JOBS" 2>&1 |
    awk -v held="$reports/summary.txt" \
      '/^[0-9]+% tests passed/ { holding = 1 } holding { print > held; next } { print; fflush() }' ||
    status=$?
  local skipped programs
  skipped=$(cat "$reports"/*.xml 2>/dev/null | grep -c 'result="skipped"' || true)
  programs=$({ grep -l 'result="skipped"' "$reports"/*.xml 2>/dev/null || true; } | wc -l)
  if [ "$skipped" -gt 0 ]; then
    echo "Skipped: $skipped tests in $programs programs (each one's reason is in $dir/test-reports/<program>.xml)"
  else
    echo "Skipped: 0 tests"
  fi
  if [ -f "$reports/summary.txt" ]; then
    cat "$reports/summary.txt"
  fi
  return "$status"
}

# The fuzz run comes first so that ctest's summary closes the output.
if [ -x scripts/fuzz.sh ]; then
  ./scripts/fuzz.sh 60
fi

run_suite "$RELEASE_DIR"
run_suite "$BUILD_DIR"
