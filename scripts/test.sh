#!/usr/bin/env bash
# Runs every test of the updater, from a fresh Debian or Ubuntu machine on:
#   1. installs the build tools from the apt archive (only when some are missing),
#      and checks that the C++ sources are laid out as .clang-format says,
#   2. native build (warnings are errors) and all its tests, the end-to-end
#      group also on jackd at a cycle of 1,024 frames (label cycles) and on PipeWire's JACK
#      (label pipewire) at 64 and 1,024, then the ALSA sequencer and USB MIDI table in a QEMU
#      machine (scripts/vm-test.sh),
#   3. an AddressSanitizer and UndefinedBehaviorSanitizer build and all its tests (on jackd),
#   4. a ThreadSanitizer build and all its tests (on jackd),
#   5. the fuzz targets, a minute each (scripts/fuzz),
#   6. the Windows cross build and its zip, whether they are fit to ship, its whole runs under Wine,
#      and whole updates through Wine's winmm against the rig's MIDI driver.
# In the sanitizer builds every process (the updater, the device program, the
# test programs) writes what its sanitizer finds into a folder of reports;
# one report there is a failure, even where a test did not notice it.
# Ends with a line "N passed, N failed" (tests; a build that breaks counts as
# one failure) and a non-zero status if anything failed.
set -u -o pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=scripts/lib/install-packages.sh
. "$root/scripts/lib/install-packages.sh"
jobs=$(nproc 2>/dev/null || echo 2)
logs="$root/build/test-logs"

packages=(cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev
          g++-mingw-w64-x86-64-posix wine wine64 jackd2 libjack-jackd2-dev
          pipewire pipewire-jack librtmidi-dev libasound2-dev clang libclang-rt-14-dev man-db dpkg-dev file lintian
          qemu-system-x86 busybox-static kmod cpio clang-format)
fuzz_seconds=${KORVANEL_FUZZ_SECONDS:-60}

passed=0
failed=0
report=()

note() { printf '\n=== %s\n' "$*"; }

# step NAME COMMAND...: runs a build step, its output kept in a log and shown
# in full only when it fails.
step() {
  local name=$1 log="$logs/${1// /-}.log" start=$SECONDS
  shift
  note "$name"
  if "$@" >"$log" 2>&1; then
    report+=("$(printf '%-22s ok  (%d s)' "$name" $((SECONDS - start)))")
    return 0
  fi
  tail -n 80 "$log"
  echo "($name failed; whole log: $log)"
  report+=("$(printf '%-22s FAILED  (%d s)' "$name" $((SECONDS - start)))")
  failed=$((failed + 1))
  return 1
}

# tests NAME FOLDER CTEST-ARGUMENTS...: runs ctest and adds up its counts.
tests() {
  local name=$1 folder=$2 log="$logs/${1// /-}.log" start=$SECONDS
  shift 2
  note "$name"
  (cd "$folder" && ctest --output-on-failure --no-tests=error -j"$jobs" --resource-spec-file "$servers_file" "$@") 2>&1 |
    tee "$log"
  local status=${PIPESTATUS[0]}
  local line total bad
  line=$(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
  if [ -n "$line" ]; then
    bad=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
    total=$(sed -E 's/.* failed out of ([0-9]+).*/\1/' <<<"$line")
  else
    bad=1 total=1  # no tests found, or ctest did not get that far
  fi
  if [ "$status" -ne 0 ] && [ "$bad" -eq 0 ]; then bad=1 total=$((total + 1)); fi
  passed=$((passed + total - bad))
  failed=$((failed + bad))
  report+=("$(printf '%-22s %d passed, %d failed  (%d s)' "$name" $((total - bad)) "$bad" $((SECONDS - start)))")
}

# format_check: the C++ sources are laid out as .clang-format says.
format_check() {
  local files
  mapfile -t files < <(cd "$root" && git ls-files '*.cpp' '*.h')
  [ ${#files[@]} -gt 0 ] || { echo "no sources found"; return 1; }
  (cd "$root" && clang-format --dry-run --Werror "${files[@]}")
}

native_build() {
  cmake -S "$root" -B "$root/build" -DKORVANEL_WERROR=ON \
        -DKORVANEL_WINDOWS_EXE="$root/build-win/korvanel-update.exe" &&
    cmake --build "$root/build" -j"$jobs"
}

asan_build() {
  cmake -S "$root" -B "$root/build-asan" -DKORVANEL_WERROR=ON -DKORVANEL_WINDOWS_EXE= \
        "-DCMAKE_CXX_FLAGS=-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer" &&
    cmake --build "$root/build-asan" -j"$jobs"
}

tsan_build() {
  cmake -S "$root" -B "$root/build-tsan" -DCMAKE_CXX_FLAGS=-fsanitize=thread \
        -DKORVANEL_WINDOWS_EXE= &&
    cmake --build "$root/build-tsan" -j"$jobs"
}

# no_reports FOLDER: true when no process left a sanitizer report there;
# otherwise shows the reports.
no_reports() {
  local reports=("$1"/*)
  [ -e "${reports[0]}" ] || return 0
  echo "${#reports[@]} sanitizer reports in $1:"
  local report
  for report in "${reports[@]}"; do
    echo "--- $report"
    head -n 40 "$report"
  done
  return 1
}

# fuzz_runs: the fuzz targets for a bounded time; each counts as a test.
fuzz_runs() {
  local log="$logs/fuzz.log" start=$SECONDS
  note "fuzz ($fuzz_seconds s a target)"
  "$root/scripts/fuzz" "$fuzz_seconds" 2>&1 | tee "$log"
  local clean found
  clean=$(grep -cE '^[a-z_]+ +[0-9?]+ .* clean$' "$log")
  found=$(grep -cE ' FOUND ' "$log")
  [ "$clean" -gt 0 ] || [ "$found" -gt 0 ] || found=1  # the build broke, or no target ran
  passed=$((passed + clean))
  failed=$((failed + found))
  report+=("$(printf '%-22s %d passed, %d failed  (%d s)' "fuzz" "$clean" "$found" $((SECONDS - start)))")
}

# vm_tests: the ALSA sequencer and USB MIDI table in the test machine
# (scripts/vm-test.sh); each of its cases counts as a test.
vm_tests() {
  local log="$logs/vm.log" start=$SECONDS line
  note "ALSA machine"
  "$root/scripts/vm-test.sh" --build="$root/build" 2>&1 | tee "$log"
  line=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$log" | tail -n 1)
  [ -n "$line" ] || line="0 passed, 1 failed"
  passed=$((passed + ${line%% *}))
  failed=$((failed + $(sed -E 's/.* ([0-9]+) failed/\1/' <<<"$line")))
  report+=("$(printf '%-22s %s  (%d s)' "ALSA machine" "$line" $((SECONDS - start)))")
}

windows_build() {
  cmake -S "$root" -B "$root/build-win" -DKORVANEL_WERROR=ON \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" &&
    cmake --build "$root/build-win" -j"$jobs" --target korvanel-update korvanel-rig-driver windows-zip
}

start_all=$SECONDS
mkdir -p "$logs"
# The JACK servers the end-to-end tests run side by side (ctest's resource
# jack_servers, see tests/e2e/CMakeLists.txt): one a processor, JACK's 8 at most.
servers=$((jobs < 8 ? jobs : 8))
servers_file="$logs/jack-servers.json"
printf '{"version": {"major": 1, "minor": 0}, "local": [{"jack_servers": [{"id": "0", "slots": %d}]}]}\n' \
  "$servers" >"$servers_file"
export KORVANEL_E2E_SERVERS=$servers

if step "install packages" install_packages "${packages[@]}"; then
  step "format" format_check
  native_built=no
  if step "native build" native_build; then
    native_built=yes
    tests "native tests" "$root/build" -LE 'windows|pipewire|cycles'
    tests "other servers" "$root/build" -L cycles
    # PipeWire's daemons one at a time: its dummy clock keeps no steady cycle
    # while others load the processors, and a message is then lost now and
    # then (seen on 2 cores with two side by side); jackd's groups need not.
    tests "PipeWire" "$root/build" -L pipewire -j1
    vm_tests
  fi
  # The sanitizers stop a process at their first finding, with a report in
  # the folder. The e2e tests load a library of their own ahead of libasan
  # into the device program, which only wraps one libjack call.
  asan_reports="$root/build-asan/sanitizer-reports"
  if step "asan build" asan_build; then
    rm -rf "$asan_reports" && mkdir -p "$asan_reports"
    ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:verify_asan_link_order=0:log_path=$asan_reports/asan" \
      LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0" \
      UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$asan_reports/ubsan" \
      tests "asan tests" "$root/build-asan" -LE 'pipewire|cycles'
    step "asan reports" no_reports "$asan_reports"
  fi
  tsan_reports="$root/build-tsan/sanitizer-reports"
  if step "tsan build" tsan_build; then
    rm -rf "$tsan_reports" && mkdir -p "$tsan_reports"
    TSAN_OPTIONS="halt_on_error=1:log_path=$tsan_reports/tsan" tests "tsan tests" "$root/build-tsan" -LE 'pipewire|cycles'
    step "tsan reports" no_reports "$tsan_reports"
  fi
  fuzz_runs
  # The whole runs under Wine use the native build's test program.
  if step "windows build" windows_build && [ "$native_built" = yes ]; then
    tests "windows tests" "$root/build" -L windows
  fi
fi

note "summary ($((SECONDS - start_all)) s)"
printf '%s\n' "${report[@]}"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
