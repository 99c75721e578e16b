#!/usr/bin/env bash
# Runs the fuzz targets of build/fuzz (cmake --preset fuzz && cmake --build --preset fuzz), or of
# build/fuzz32 with FUZZ_BUILD=build/fuzz32 (the preset fuzz32: i386, 32-bit pointers as on IA32
# firmware).
#
#   fuzz/run.sh [--short] [TARGET...]   the saved reproducers of every fault found so far, then a
#                                       fixed number of inputs from the committed corpus (fixed
#                                       seed), the targets at once; what ./test runs
#   fuzz/run.sh --long [TARGET...]      a campaign: 10^6 inputs for menu and setup_page, spread
#                                       over FUZZ_JOBS processes (default 3); FUZZ_RUNS overrides
#                                       the count. Its corpus, logs and any crash stay in
#                                       build/fuzz/campaign/TARGET/ (kept for the next campaign).
#
# TARGET is menu or setup_page (default: both).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${FUZZ_BUILD:-build/fuzz}
mode=short
if [ "${1:-}" = "--short" ] || [ "${1:-}" = "--long" ]; then
  mode=${1#--}
  shift
fi
known=(menu setup_page)
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=("${known[@]}")
for target in "${targets[@]}"; do
  [[ " ${known[*]} " == *" $target "* ]] || { echo "fuzz: unknown target $target (the targets: ${known[*]})" >&2; exit 2; }
done

# Inputs per target: the short run, the campaign; and the longest input each decodes usefully.
declare -A short_runs=([menu]=2000 [setup_page]=300)
declare -A long_runs=([menu]=1000000 [setup_page]=1000000)
declare -A max_len=([menu]=16384 [setup_page]=4096)

# The short run of one target: its saved reproducers, then a fixed number of inputs; what it says
# goes to $build/TARGET-short.out (the runs of all targets go at once, one process each).
short_run() {
  local target=$1 program="$build/${1}_fuzz"
  local options=(-max_len="${max_len[$1]}" -timeout=20 -print_final_stats=1)
  local reproducers scratch
  shopt -s nullglob
  reproducers=(fuzz/reproducers/"$target"/*)
  shopt -u nullglob
  if [ ${#reproducers[@]} -gt 0 ]; then
    "$program" "${reproducers[@]}" >/dev/null 2>"$build/$target-reproducers.log" ||
      { cat "$build/$target-reproducers.log" >&2; echo "fuzz: $target: a saved reproducer fails" >&2; exit 1; }
  fi
  scratch=$(mktemp -d)
  if ! "$program" "${options[@]}" -seed=1 -runs="${short_runs[$target]}" "$scratch" "fuzz/corpus/$target" \
       -artifact_prefix="$build/$target-" >"$build/$target-short.log" 2>&1; then
    rm -rf "$scratch"
    tail -n 40 "$build/$target-short.log" >&2
    echo "fuzz: $target failed; the input is in $build/$target-crash-*" >&2
    exit 1
  fi
  rm -rf "$scratch"
  echo "fuzz: $target: ${#reproducers[@]} reproducer(s), ${short_runs[$target]} inputs: $(grep -o 'cov: [0-9]*' "$build/$target-short.log" | tail -n 1)"
}

for target in "${targets[@]}"; do
  program="$build/${target}_fuzz"
  [ -x "$program" ] || { echo "fuzz: $program is not built (cmake --preset fuzz && cmake --build --preset fuzz)" >&2; exit 1; }
  # The campaign runs in $build/campaign/TARGET; its paths to the program and the corpus are
  # relative to there.
  [ "$mode" = short ] || [ "$(dirname "$build")" = build ] || { echo "fuzz: FUZZ_BUILD must be a folder of build/" >&2; exit 1; }
done
pids=()
for target in "${targets[@]}"; do
  options=(-max_len="${max_len[$target]}" -timeout=20 -print_final_stats=1)
  if [ "$mode" = short ]; then
    short_run "$target" >"$build/$target-short.out" 2>&1 &
    pids+=($!)
  else
    jobs=${FUZZ_JOBS:-3}
    # No allocation stacks in a campaign: recording them takes a quarter of the time of the inputs
    # with thousands of options. A finding is replayed by the program alone for the whole report.
    export ASAN_OPTIONS=${ASAN_OPTIONS:-malloc_context_size=0}
    runs=${FUZZ_RUNS:-${long_runs[$target]}}
    dir="$build/campaign/$target"
    mkdir -p "$dir/corpus" "$dir/artifacts"
    echo "fuzz: $target: $runs inputs in $jobs processes (logs in $dir)"
    start=$(date +%s)
    status=0
    (cd "$dir" && "../../${target}_fuzz" "${options[@]}" -jobs="$jobs" -workers="$jobs" -runs=$((runs / jobs)) \
       -artifact_prefix=artifacts/ corpus "../../../../fuzz/corpus/$target") >/dev/null 2>&1 || status=$?
    echo "fuzz: $target: $(( $(date +%s) - start )) s; $(grep -ho 'cov: [0-9]* ft: [0-9]*' "$dir"/fuzz-*.log | sort -t' ' -k2 -n | tail -n 1);" \
         "$(grep -h 'stat::number_of_executed_units' "$dir"/fuzz-*.log | awk '{s += $2} END {print s}') inputs run"
    # An input slower than 10 s is kept as slow-unit-*, which is no fault: say so and go on.
    slow=$(find "$dir/artifacts" -name 'slow-unit-*' | wc -l)
    [ "$slow" -eq 0 ] || echo "fuzz: $target: $slow input(s) took over 10 s (kept in $dir/artifacts/)"
    if [ "$status" -ne 0 ] || [ -n "$(find "$dir/artifacts" -type f ! -name 'slow-unit-*')" ]; then
      echo "fuzz: $target found something: $(ls "$dir"/artifacts/)" >&2
      exit 1
    fi
  fi
done

# The short runs' reports, in the targets' order.
status=0
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then
    cat "$build/${targets[$i]}-short.out"
  else
    cat "$build/${targets[$i]}-short.out" >&2
    status=1
  fi
done
exit $status
