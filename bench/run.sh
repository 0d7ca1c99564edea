#!/usr/bin/env bash
# The side-by-side benchmark `make bench` runs: one dataset, then the engine and SQLite on the
# same work, with the time of simply reading the files as the floor.
#
#   a. fieldfix on a database of 10^6 file records against the same repair in SQLite and
#      against cat of the database's two files to /dev/null (and, for comparison, fieldfix
#      with its files mapped on a second copy, which must end byte for byte the same);
#   b. the bulk load through db_add against the same rows inserted into SQLite (and, for
#      comparison, into SQLite reading its file through a mapping, as the load does);
#   c. catlist on a catalogue of about 200 MB against cat of the same file.
# The repair and the load also run on 10^5 records, to show that fieldfix's peak memory does
# not grow with the database. Prints every time, every ratio and whether each target holds.
#
# usage: bench/run.sh BUILD_DIR [WORK_DIR]   (RECORDS=N overrides the 10^6 records,
#        CATALOGUE_MB and CATALOGUE_RUNS the catalogue's size and how often it is converted)
set -euo pipefail
build=$(cd "${1:?usage: bench/run.sh BUILD_DIR [WORK_DIR]}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
work=${2:-$build/bench-run}
records=${RECORDS:-1000000}
small=$((records / 10))
catalogue_mb=${CATALOGUE_MB:-200}
catalogue_runs=${CATALOGUE_RUNS:-5}

vorsadb="$build/tools/vorsadb/vorsadb"
fieldfix="$build/fieldfix/fieldfix"
catlist="$build/catlist/catlist"
timed="$build/bench/bench_run_timed"

rm -rf "$work" && mkdir -p "$work"
results="$work/results.txt"
: > "$results"

# run LABEL [runner options] -- COMMAND...: times one command and keeps its line of figures
# (label, wall seconds, peak KiB, exit status, CPU seconds).
run() { "$timed" "$@" | tee -a "$results"; }
# figure LABEL FIELD: wall seconds (2), peak KiB (3) or CPU seconds (5) of a run.
figure() { awk -v l="$1" -v f="$2" '$1 == l { print $f }' "$results"; }

# vorsa.cfg: 1452 bytes, the database name at offset 0 and its directory at offset 9.
write_config() {
  { printf FILES; head -c 4 /dev/zero; printf 'C:'; head -c 1441 /dev/zero; } > "$1/vorsa.cfg"
}

# dataset COUNT TAG: records, both databases loaded (timed), and both repairs (timed).
dataset() {
  local count=$1 tag=$2 dir="$work/$2"
  mkdir -p "$dir/vorsa"
  echo "== $count records ($tag)"
  "$build/bench/bench_gen_records" "$count" > "$dir/records.tsv"
  export VORSA_DRIVES="C=$dir/vorsa"
  "$vorsadb" create 'C:\FILES' --fields desc,name,size,date,area \
    --view bbsfiles=name --view bydate=date,size --view bydesc=desc > /dev/null
  run "load_vorsa_$tag" -- "$build/bench/bench_vorsa_load" 'C:\FILES' "$dir/records.tsv" 1000
  run "load_sqlite_$tag" -- "$build/bench/bench_sqlite" load "$dir/files.sqlite" "$dir/records.tsv"
  # For comparison only: the engine's load maps its files, which SQLite does only when asked.
  run "load_sqlite_mapped_$tag" -- "$build/bench/bench_sqlite" load "$dir/mapped.sqlite" "$dir/records.tsv" --mapped
  rm -f "$dir/mapped.sqlite"
  write_config "$dir/vorsa"
  # For comparison only: a second copy of the database, loaded the same way, repaired by
  # fieldfix with its files mapped (VORSA_MAP_FILES=1: faster, but the files' pages then count
  # in its resident memory, so the memory target is the default run's).
  mkdir -p "$dir/mapped"
  VORSA_DRIVES="C=$dir/mapped" "$vorsadb" create 'C:\FILES' --fields desc,name,size,date,area \
    --view bbsfiles=name --view bydate=date,size --view bydesc=desc > /dev/null
  VORSA_DRIVES="C=$dir/mapped" "$build/bench/bench_vorsa_load" 'C:\FILES' "$dir/records.tsv" 1000 > /dev/null
  write_config "$dir/mapped"
  run "fieldfix_$tag" --cd "$dir/vorsa" --out "$dir/fieldfix.out" -- "$fieldfix"
  run "fieldfix_mapped_$tag" --cd "$dir/mapped" --out "$dir/fieldfix_mapped.out" -- \
    env VORSA_DRIVES="C=$dir/mapped" VORSA_MAP_FILES=1 "$fieldfix"
  cmp -s "$dir/vorsa/FILES.DB" "$dir/mapped/FILES.DB" && cmp -s "$dir/vorsa/FILES.IDX" "$dir/mapped/FILES.IDX" &&
    cmp -s "$dir/fieldfix.out" "$dir/fieldfix_mapped.out" ||
    { echo "   fieldfix with its files mapped left other files or printed otherwise" >&2; exit 1; }
  rm -rf "$dir/mapped"
  run "cat_db_$tag" -- cat "$dir/vorsa/FILES.DB" "$dir/vorsa/FILES.IDX"
  run "repair_sqlite_$tag" --out "$dir/sqlite.out" -- "$build/bench/bench_sqlite" repair "$dir/files.sqlite"
  echo "   fieldfix mended $(grep -c '^Fixing ' "$dir/fieldfix.out") records; SQLite $(cat "$dir/sqlite.out")"
  echo "   database files: $(du -b "$dir/vorsa/FILES.DB" "$dir/vorsa/FILES.IDX" | awk '{ s += $1 } END { printf "%.0f MB", s / 1e6 }');" \
       "SQLite file: $(du -b "$dir/files.sqlite" | awk '{ printf "%.0f MB", $1 / 1e6 }')"
  rm -f "$dir/records.tsv"
}

dataset "$small" small
dataset "$records" large

echo "== catalogue of about $catalogue_mb MB"
"$build/bench/bench_gen_catalogue" "$root/catlist/examples/sample.txt" "$work/catalogue.txt" "$catalogue_mb"
cat "$work/catalogue.txt" > /dev/null  # every run starts with the catalogue in the page cache
# The loads above leave gigabytes of written pages that the system is still putting on disk; a
# program that writes meanwhile (catlist, cat to a file) is held back until they are, cat to
# /dev/null is not. sync first, so that both sides start from the same quiet state.
sync
# These runs take a tenth of a second, so a moment's load from elsewhere on the machine decides
# a single one: each runs catalogue_runs times, the three in turn, and the median counts. Every
# run writes a new file, as the first would.
runs="$work/catalogue_runs.txt"
: > "$runs"
for ((i = 0; i < catalogue_runs; i++)); do
  rm -f "$work/catalogue.lst" "$work/catalogue.copy"
  "$timed" catlist -- "$catlist" "$work/catalogue.txt" "$work/catalogue.lst" >> "$runs"
  "$timed" cat_catalogue -- cat "$work/catalogue.txt" >> "$runs"
  "$timed" cat_catalogue_to_file --out "$work/catalogue.copy" -- cat "$work/catalogue.txt" >> "$runs"
done
rm -f "$work/catalogue.copy"
# median LABEL: the run of LABEL with the median wall time.
median() { awk -v l="$1" '$1 == l' "$runs" | sort -k2,2g | awk '{ line[NR] = $0 } END { print line[int((NR + 1) / 2)] }'; }
for label in catlist cat_catalogue cat_catalogue_to_file; do
  awk -v l="$label" '$1 == l { printf "%s%s", (n++ ? " " : "   " l " wall s:"), " " $2 } END { print "" }' "$runs"
  median "$label" | tee -a "$results"
done

# The targets are ratios of wall-clock times measured in this run; CPU times (user + system)
# are shown beside them, as they vary less when other work shares the machine.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
verdict() { awk -v r="$1" -v op="$2" -v t="$3" 'BEGIN { ok = op == "<=" ? r <= t : r >= t; print ok ? "holds" : "MISSED" }'; }
row() { printf '%-40s %9s %9s %9s\n' "$1" "$(figure "$2" 2)" "$(figure "$2" 5)" "$(figure "$2" 3)"; }

echo
echo "== results ($records records)"
printf '%-40s %9s %9s %9s\n' "" "wall s" "cpu s" "peak KiB"
row "fieldfix, $small records" fieldfix_small
row "SQLite repair, $small records" repair_sqlite_small
row "fieldfix" fieldfix_large
row "fieldfix with VORSA_MAP_FILES=1" fieldfix_mapped_large
row "SQLite repair" repair_sqlite_large
row "cat of the database files" cat_db_large
row "bulk load through db_add, $small" load_vorsa_small
row "bulk load into SQLite, $small" load_sqlite_small
row "bulk load through db_add" load_vorsa_large
row "bulk load into SQLite" load_sqlite_large
row "bulk load into SQLite, mmap_size 2 GiB" load_sqlite_mapped_large
row "catlist" catlist
row "cat of the catalogue to /dev/null" cat_catalogue
row "cat of the catalogue to a file" cat_catalogue_to_file
echo

ff=$(figure fieldfix_large 2); sq=$(figure repair_sqlite_large 2); catdb=$(figure cat_db_large 2)
lv=$(figure load_vorsa_large 2); ls=$(figure load_sqlite_large 2)
cl=$(figure catlist 2); cc=$(figure cat_catalogue 2); cf=$(figure cat_catalogue_to_file 2)
mem_small=$(figure fieldfix_small 3); mem_large=$(figure fieldfix_large 3)
r1=$(ratio "$ff" "$sq"); r2=$(ratio "$lv" "$ls"); r3=$(ratio "$cc" "$cl")
printf '%-58s %6s  %s\n' \
  "fieldfix / SQLite repair (target <= 1)" "$r1" "$(verdict "$r1" '<=' 1)" \
  "  the same in CPU time" "$(ratio "$(figure fieldfix_large 5)" "$(figure repair_sqlite_large 5)")" "" \
  "  fieldfix with its files mapped, for comparison" "$(ratio "$(figure fieldfix_mapped_large 2)" "$sq")" "" \
  "fieldfix / cat of the database files" "$(ratio "$ff" "$catdb")" "" \
  "db_add load / SQLite load (target <= 1)" "$r2" "$(verdict "$r2" '<=' 1)" \
  "  the same in CPU time" "$(ratio "$(figure load_vorsa_large 5)" "$(figure load_sqlite_large 5)")" "" \
  "  against SQLite reading through a mapping" "$(ratio "$lv" "$(figure load_sqlite_mapped_large 2)")" "" \
  "catlist throughput / cat to /dev/null (target >= 0.33)" "$r3" "$(verdict "$r3" '>=' 0.333)" \
  "catlist throughput / cat to a file" "$(ratio "$cf" "$cl")" "" \
  "fieldfix peak memory, large / small (target 1)" "$(ratio "$mem_large" "$mem_small")" \
  "$(awk -v a="$mem_small" -v b="$mem_large" 'BEGIN { d = b - a; if (d < 0) d = -d; print d <= 256 ? "holds" : "MISSED" }')" \
  "fieldfix peak memory in KiB (target < 4096)" "$mem_large" "$(verdict "$mem_large" '<=' 4095)"
