#!/usr/bin/env bash
# Runs every fuzz target for SECONDS seconds, all at once, each on its own growing corpus
# (BUILD_DIR/fuzz-corpus/TARGET) seeded from fuzz/make_seeds.sh. Inputs that crash or hang
# land in BUILD_DIR/fuzz-findings/TARGET; each target's log, with its executions, in
# BUILD_DIR/fuzz-logs/TARGET.log.
#   fuzz/run.sh BUILD_DIR SECONDS [TARGET...]
set -uo pipefail
build=$(cd "$1" && pwd)
seconds=$2
shift 2
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(index_fuzz data_file_fuzz database_fuzz names_fuzz catlist_fuzz wrap_text_fuzz)
root=$(cd "$(dirname "$0")/.." && pwd)

"$root/fuzz/make_seeds.sh" "$build" "$build/fuzz-seeds" || exit 1
mkdir -p "$build/fuzz-logs"
pids=()
for target in "${targets[@]}"; do
  seeds="$build/fuzz-seeds/${target%_fuzz}"
  corpus="$build/fuzz-corpus/$target"
  findings="$build/fuzz-findings/$target"
  mkdir -p "$corpus" "$findings"
  # Every catlist input starts five threads, and the sanitizers keep a little of each thread
  # that ended: over a long run (two million inputs in 40 minutes) that alone passes 2 GB
  # while the heap stays at about 30 MB (an unsanitized build stays flat at 32 MB).
  rss_limit=2048
  [ "$target" = catlist_fuzz ] && rss_limit=16384
  "$build/fuzz/$target" "$corpus" "$seeds" -max_total_time="$seconds" -timeout=20 \
    -rss_limit_mb="$rss_limit" -malloc_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$findings/" \
    < /dev/null > "$build/fuzz-logs/$target.log" 2>&1 &
  pids+=($!)
done
status=0
for i in "${!pids[@]}"; do
  wait "${pids[$i]}" || { echo "${targets[$i]}: finding, see $build/fuzz-findings/${targets[$i]}"; status=1; }
done
for target in "${targets[@]}"; do
  printf '%-16s %s\n' "$target" "$(grep -h 'stat::number_of_executed_units' "$build/fuzz-logs/$target.log" | awk '{print $2 " executions"}')"
done
exit $status
