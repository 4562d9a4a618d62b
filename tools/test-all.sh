#!/usr/bin/env bash
# The whole test run: dependencies, format check, a -Werror build with every
# test, clang-tidy over the project's sources, the same tests under
# AddressSanitizer + UBSan (built with the POSIX calls macOS takes), the tests
# of the concurrent parts under ThreadSanitizer, and each fuzz target for a
# bounded time.
# Usage: tools/test-all.sh   (run from anywhere, as root on Debian 12)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc)
fuzz_seconds=${QH_FUZZ_SECONDS:-60}
# Test folders (tests/<name>, CTest label <name>) that run under ThreadSanitizer.
tsan_suites=(base vault frame engine)

"$root/tools/install-deps.sh"

# Compiler cache: a rerun on the same machine compiles only what changed.
# Paths are taken relative to the checkout, so another clone hits the cache too.
launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

step() { printf '\n=== %s\n' "$*"; }
passed=0
failed=0
# Runs ctest on a build folder (further arguments go to ctest) and adds its
# counts to the totals.
run_ctest() {
  local dir=$1
  shift
  local log
  log=$(mktemp)
  local status=0
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" "$@" 2>&1 | tee "$log" || status=$?
  local total fails
  total=$(sed -n 's/.*tests failed out of \([0-9]*\).*/\1/p' "$log" | tail -n 1)
  fails=$(sed -n 's/.*tests passed, \([0-9]*\) tests failed.*/\1/p' "$log" | tail -n 1)
  rm -f "$log"
  passed=$((passed + ${total:-0} - ${fails:-0}))
  failed=$((failed + ${fails:-0}))
  return "$status"
}

step "format check"
mapfile -t sources < <(git ls-files '*.cpp' '*.hpp' '*.h' '*.inc' | grep -v '\.inc$' || true)
if ((${#sources[@]})); then
  clang-format --dry-run --Werror "${sources[@]}"
fi

step "build (Debug, -Werror)"
cmake -S . -B build/ci-debug -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQH_WERROR=ON "${launcher[@]}" >/dev/null
cmake --build build/ci-debug -j "$jobs"
step "tests (Debug)"
run_ctest build/ci-debug

step "clang-tidy (project sources of the Debug build)"
# Every translation unit of the Debug build's compile_commands.json under the
# project's own folders; the checks and warnings-as-errors come from .clang-tidy.
tidy_start=$SECONDS
run-clang-tidy-19 -p build/ci-debug -j "$jobs" -quiet "^$root/(core|shell|tests|bench)/" >build/ci-debug/clang-tidy.log 2>&1 ||
  {
    grep -E 'error:|warning:' -A3 build/ci-debug/clang-tidy.log || tail -n 40 build/ci-debug/clang-tidy.log
    exit 1
  }
echo "clang-tidy clean ($((SECONDS - tidy_start)) s)"

# This build also takes the POSIX calls that macOS takes (-DQH_POSIX_ONLY=ON:
# self-pipe wake-ups, fcntl socket flags, no glibc-only calls), so a macOS
# compile error or fault in the shared code shows up here.
step "build (Address + UndefinedBehavior sanitizers, POSIX-only calls as on macOS)"
cmake -S . -B build/ci-asan -G Ninja -DCMAKE_BUILD_TYPE=asan -DQH_WERROR=ON -DQH_BENCH=OFF -DQH_POSIX_ONLY=ON \
  "${launcher[@]}" >/dev/null
cmake --build build/ci-asan -j "$jobs"
step "tests (sanitizers, POSIX-only calls as on macOS)"
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
run_ctest build/ci-asan -LE external
unset ASAN_OPTIONS UBSAN_OPTIONS

step "build (ThreadSanitizer, clang-19): ${tsan_suites[*]}"
CC=clang-19 CXX=clang++-19 cmake -S . -B build/ci-tsan -G Ninja -DCMAKE_BUILD_TYPE=tsan -DQH_WERROR=ON \
  -DQH_BENCH=OFF "${launcher[@]}" >/dev/null
cmake --build build/ci-tsan -j "$jobs" --target "${tsan_suites[@]/%/_tests}"
step "tests (ThreadSanitizer): ${tsan_suites[*]}"
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
labels=$(IFS='|'; echo "${tsan_suites[*]}")
run_ctest build/ci-tsan -L "^(${labels})\$" -LE external
unset TSAN_OPTIONS

if ls fuzz/*_fuzz.cpp >/dev/null 2>&1; then
  step "fuzz targets (clang, ${fuzz_seconds}s each)"
  CC=clang-19 CXX=clang++-19 cmake -S . -B build/ci-fuzz -G Ninja -DCMAKE_BUILD_TYPE=asan -DQH_FUZZ=ON \
    -DQH_BENCH=OFF -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link "${launcher[@]}" >/dev/null
  targets=()
  for src in fuzz/*_fuzz.cpp; do
    name=$(basename "$src" _fuzz.cpp)
    targets+=("fuzz_$name")
  done
  cmake --build build/ci-fuzz -j "$jobs" --target "${targets[@]}"
  # libFuzzer runs one process per target; run as many targets at once as
  # there are cores, each into its own log; any crash fails the run.
  fuzz_logs=$(mktemp -d)
  fuzz_one() {
    local t=$1 name=${1#fuzz_} corpus seeds=()
    corpus=$(mktemp -d)
    [ -d "fuzz/corpus/$name" ] && seeds+=("fuzz/corpus/$name")
    local status=0
    "build/ci-fuzz/bin/$t" -max_total_time="$fuzz_seconds" -rss_limit_mb=2048 -print_final_stats=0 \
      "$corpus" "${seeds[@]}" >"$fuzz_logs/$t.log" 2>&1 || status=$?
    rm -rf "$corpus"
    return "$status"
  }
  fuzz_failed=()
  for ((i = 0; i < ${#targets[@]}; i += jobs)); do
    batch=("${targets[@]:i:jobs}")
    pids=()
    for t in "${batch[@]}"; do
      fuzz_one "$t" &
      pids+=($!)
    done
    for k in "${!batch[@]}"; do
      t=${batch[$k]}
      echo "--- $t"
      if ! wait "${pids[$k]}"; then
        fuzz_failed+=("$t")
        tail -n 60 "$fuzz_logs/$t.log"
      else
        tail -n 3 "$fuzz_logs/$t.log"
      fi
    done
  done
  rm -rf "$fuzz_logs"
  if ((${#fuzz_failed[@]})); then
    echo "fuzz targets failed: ${fuzz_failed[*]}"
    exit 1
  fi
fi

step "all tests passed"
echo "${passed} passed, ${failed} failed"
