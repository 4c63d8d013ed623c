#!/usr/bin/env bash
# Fuzzes every parser of foreign bytes with libFuzzer under AddressSanitizer and
# UndefinedBehaviorSanitizer (Debian's clang), into its own build folder build-fuzz/.
#   scripts/fuzz.sh [SECONDS]        every target for SECONDS (default 60)
#   JOBS=N scripts/fuzz.sh ...       N targets at once (default 1)
#   TARGETS="zip_archive ..." ...    only those targets
# Each target starts from its seeds (fuzz/seeds/<target>) and its kept findings
# (fuzz/regressions/<target>); the corpus it grows stays in build-fuzz/corpus/<target>. A finding
# is written to build-fuzz/findings/<target>/ and fails the run: fix it, then copy the input to
# fuzz/regressions/<target>/ so that CTest replays it from then on.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
jobs=${JOBS:-1}
all_targets=(package_document exchange_file zip_archive file_name settings_file mail_subject mime_letter)
read -r -a targets <<<"${TARGETS:-${all_targets[*]}}"
[[ "$seconds" =~ ^[0-9]+$ && "$seconds" -gt 0 ]] || { echo "fuzz: SECONDS must be a positive number" >&2; exit 2; }
[[ "$jobs" =~ ^[0-9]+$ && "$jobs" -gt 0 ]] || { echo "fuzz: JOBS must be a positive number" >&2; exit 2; }
scripts/install-deps.sh --fuzz

build=build-fuzz
sanitize="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
echo "fuzz: building ${targets[*]} into $build/" >&2
mkdir -p "$build"
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZUN_FUZZ=ON \
  -DCMAKE_CXX_FLAGS="$sanitize" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >"$build/configure.log" 2>&1 ||
  { cat "$build/configure.log" >&2; echo "fuzz: configuring failed" >&2; exit 1; }
cmake --build "$build" -j"$(nproc)" --target "${targets[@]/#/fuzz_}" >"$build/build.log" 2>&1 ||
  { tail -40 "$build/build.log" >&2; echo "fuzz: building failed (whole log: $build/build.log)" >&2; exit 1; }

# Leaks are reported by the replay's own tests; a leak found while fuzzing is still a finding.
export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1:allocator_may_return_null=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
run_target() {
  local target=$1 corpus="$build/corpus/$1" findings="$build/findings/$1" log="$build/logs/$1.log"
  mkdir -p "$corpus" "$findings" "$(dirname "$log")"
  local inputs=("$corpus") dir
  for dir in "fuzz/seeds/$target" "fuzz/regressions/$target"; do [ -d "$dir" ] && inputs+=("$dir"); done
  # Long inputs are not what finds faults here and slow every run.
  if "$build/bin/fuzz_$target" "${inputs[@]}" \
       -max_total_time="$seconds" -max_len=262144 -rss_limit_mb=2048 -timeout=30 \
       -artifact_prefix="$findings/" -print_final_stats=1 >"$log" 2>&1; then
    echo "fuzz: $target: no finding in ${seconds}s ($(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$') runs)" >&2
  else
    echo "fuzz: $target: FINDING, see $log and $findings/" >&2
    return 1
  fi
}

failed=0
pids=()
for target in "${targets[@]}"; do
  while (( $(jobs -rp | wc -l) >= jobs )); do sleep 1; done
  run_target "$target" & pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
if ((failed)); then
  echo "fuzz: at least one target has a finding" >&2
  exit 1
fi
echo "fuzz: every target ran ${seconds}s without a finding" >&2
