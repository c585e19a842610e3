#!/usr/bin/env bash
# The test suite under AddressSanitizer + UndefinedBehaviorSanitizer (clang,
# every report fatal, leak check at exit), then ThreadSanitizer over the
# thread tests (test names containing "Thread").
set -euo pipefail
source "$(dirname "$0")/common.sh"
need_packages cmake ninja-build clang libclang-rt-dev libgtest-dev googletest

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_init_order=1:detect_stack_use_after_return=1:check_initialization_order=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"

configure() {
  local build="$1" sanitizers="$2"
  local flags="-gline-tables-only -fsanitize-ignorelist=$IDCHAR_ROOT/cmake/sanitizer_ignorelist.txt"
  CC=clang CXX=clang++ cmake -G Ninja -S "$IDCHAR_ROOT" -B "$build" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DIDCHAR_SANITIZE="$sanitizers" -DIDCHAR_WERROR=ON -DIDCHAR_BUILD_BENCH=OFF -DIDCHAR_BUILD_TOOLS=OFF
}

asan="$IDCHAR_ROOT/build-ci/asan"
configure "$asan" "address;undefined"
cmake --build "$asan" -j "$(idchar_jobs)"
ctest --test-dir "$asan" -j "$(idchar_jobs)" --output-on-failure

# ThreadSanitizer: only the programs that hold thread tests are built.
cd "$IDCHAR_ROOT"
programs=()
for src in tests/*_test.cpp; do
  if grep -Eq '^(TEST|TEST_F|TEST_P|TYPED_TEST)\([A-Za-z0-9_]*Thread[A-Za-z0-9_]*,|^(TEST|TEST_F|TEST_P|TYPED_TEST)\([A-Za-z0-9_]+, *[A-Za-z0-9_]*Thread' "$src"; then
    programs+=("$(basename "$src" .cpp)")
  fi
done
if [ ${#programs[@]} -eq 0 ]; then
  echo "sanitize: no thread tests"
  exit 0
fi
tsan="$IDCHAR_ROOT/build-ci/tsan"
configure "$tsan" "thread"
cmake --build "$tsan" -j "$(idchar_jobs)" --target "${programs[@]}"
ctest --test-dir "$tsan" -j "$(idchar_jobs)" --output-on-failure -R Thread
