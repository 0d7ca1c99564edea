#!/usr/bin/env bash
# The demo: builds a file database of a few thousand records, some with descriptions far over
# 511 characters; checks it; repairs it with fieldfix; checks it again; then converts the
# sample shareware catalogue with catlist. Everything runs offline inside demo-run/.
set -euo pipefail
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
case "$build" in /*) bin="$build" ;; *) bin="$root/$build" ;; esac
vorsadb="$bin/tools/vorsadb/vorsadb"
records="$bin/tools/vorsadb/vorsa_demo_records"
fieldfix="$bin/fieldfix/fieldfix"
catlist="$bin/catlist/catlist"
work="$root/demo-run"

rm -rf "$work" && mkdir -p "$work/work"
cd "$work"
# Drive C: is the demo directory, so the database C:\WORK\FILES is demo-run/work/FILES.DB/.IDX.
export VORSA_DRIVES="C=$work"

step() { printf '\n== %s\n' "$*"; }

step "generate 3000 records, every 40th with a description of 600 to 1400 characters"
"$records" 3000 40 > records.tsv
awk -F'\t' 'length($1) > 511 { n++ } END { printf "%d records, %d descriptions over 511 characters\n", NR, n }' records.tsv

step "vorsadb create C:\\WORK\\FILES with the views bbsfiles (by name) and bydate"
"$vorsadb" create 'C:\WORK\FILES' --fields desc,name,size,date,area \
  --view bbsfiles=name --view bydate=date,name
"$vorsadb" views 'C:\WORK\FILES'

step "vorsadb import"
"$vorsadb" import 'C:\WORK\FILES' records.tsv

# vorsa.cfg: 1452 bytes; the database name at offset 0 (NUL-terminated, at most 8 characters),
# its directory at offset 9 (NUL-terminated, no trailing backslash); the rest is zero.
write_config() {
  local name=$1 dir=$2
  { printf '%s' "$name"; head -c $((9 - ${#name})) /dev/zero
    printf '%s' "$dir"; head -c $((1452 - 9 - ${#dir})) /dev/zero; } > vorsa.cfg
}
write_config FILES 'C:\WORK'
step "vorsa.cfg written ($(wc -c < vorsa.cfg) bytes): name FILES, directory C:\\WORK"

step "vorsadb stats, before the repair"
"$vorsadb" stats 'C:\WORK\FILES'
step "vorsadb check, before the repair"
"$vorsadb" check 'C:\WORK\FILES'

step "fieldfix"
status=0
"$fieldfix" < /dev/null > fieldfix.out || status=$?
head -n 8 fieldfix.out
fixed=$(grep -c '^Fixing ' fieldfix.out || true)
[ "$fixed" -gt 8 ] && echo "... ($fixed Fixing lines in all)"
echo "fieldfix ended with status $status"
[ "$status" -eq 0 ] || exit "$status"

step "vorsadb check, after the repair"
"$vorsadb" check 'C:\WORK\FILES'
# The demo fails unless the repair left no description over 511 characters.
"$vorsadb" export 'C:\WORK\FILES' --view bbsfiles |
  awk -F'\t' 'length($1) > 511 { n++ } END { printf "%d records, %d descriptions over 511 characters\n", NR, n; exit n > 0 }'
step "vorsadb stats, after the repair"
"$vorsadb" stats 'C:\WORK\FILES'

step "catlist on the sample catalogue"
"$catlist" "$root/catlist/examples/sample.txt" files.lst
head -n 20 files.lst | tr -d '\r'
