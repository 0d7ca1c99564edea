#!/usr/bin/env bash
# Makes the seed corpus of every fuzz target with our own tools: databases created and filled
# by vorsadb (from the demo's record generator), their index and data files, the pair packed
# as database_fuzz reads it, the sample catalogues, texts to wrap and database names.
#   fuzz/make_seeds.sh BUILD_DIR OUT_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
mkdir -p "$2"; out=$(cd "$2" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
vorsadb="$build/tools/vorsadb/vorsadb"
records="$build/tools/vorsadb/vorsa_demo_records"

rm -rf "$out"
mkdir -p "$out"/{index,data_file,database,catlist,wrap_text,names} "$out/work/W"
export VORSA_DRIVES="C=$out/work"

# The 32-bit little-endian length in front of the data file in a packed pair.
le32() {
  local n=$1
  printf "\\x$(printf %02x $((n & 255)))\\x$(printf %02x $(((n >> 8) & 255)))"
  printf "\\x$(printf %02x $(((n >> 16) & 255)))\\x$(printf %02x $(((n >> 24) & 255)))"
}

# make_database NAME BLOCK_SIZE RECORDS LONG_EVERY [DELETES]
make_database() {
  local name=$1 block=$2 count=$3 every=$4
  "$vorsadb" create "C:\\W\\$name" --fields desc,name,size,date,area --block-size "$block" \
    --view bbsfiles=name --view bydate=date,name > /dev/null
  if [ "$count" -gt 0 ]; then
    "$records" "$count" "$every" > "$out/work/$name.tsv"
    "$vorsadb" import "C:\\W\\$name" "$out/work/$name.tsv" > /dev/null
  fi
  local db="$out/work/W/$name.DB" idx="$out/work/W/$name.IDX"
  cp "$idx" "$out/index/$name.idx"
  cp "$db" "$out/data_file/$name.db"
  { le32 "$(stat -c %s "$db")"; cat "$db" "$idx"; } > "$out/database/$name.pair"
}

# The index seeds again, each with a script of operations at its tail (see fuzz/index_fuzz.cc):
# runs of short and long insertions, walks, deletions in runs, replacements in their three
# ways, a flush and a reopen, so that splits, moves and merges start from the seeds.
index_script() {
  # insert runs (short, near the block, mid), walks, deletions, replacements, reopen, check
  printf '\x01\x3f\x10\x05\x01\x20\xf8\x86\x01\x30\xc0\x07\x06\xff\x07\x20'
  printf '\x03\x00\x30\x04\x03\x00\x00\x00\x04\x05\x01\xf0\x09\x04\x07\x02\x10\x89'
  printf '\x0b\x00\x11\x20\x81\x08\x09\x06\x40\x03\x02\x3f\x03\x00\x3f'
  printf '\x0a\x01\x3f\xff\x0c\x0c\x05\x06\x09\x07\x10\x03\x01\x3f'
}
with_script() {
  local file=$1 script
  script=$(mktemp)
  index_script > "$script"
  local n; n=$(stat -c %s "$script")
  { cat "$file"; cat "$script"; printf "\\x$(printf %02x $((n & 255)))\\x$(printf %02x $((n >> 8)))"; } \
    > "${file%.idx}-script.idx"
  rm -f "$script"
}

make_database EMPTY 512 0 1
make_database ONE 512 1 1
make_database SMALL 128 12 3
make_database MID 256 60 10
make_database TALL 128 150 40
make_database WIDE 2048 120 20

# A database mended by fieldfix, so that its data file holds holes where long records shrank.
mend() {
  local name=$1
  { printf '%s' "$name"; head -c $((9 - ${#name})) /dev/zero
    printf 'C:\\W'; head -c $((1452 - 9 - 4)) /dev/zero; } > "$out/work/vorsa.cfg"
  (cd "$out/work" && "$build/fieldfix/fieldfix" < /dev/null > /dev/null)
  cp "$out/work/W/$name.IDX" "$out/index/$name-mended.idx"
  cp "$out/work/W/$name.DB" "$out/data_file/$name-mended.db"
  { le32 "$(stat -c %s "$out/work/W/$name.DB")"; cat "$out/work/W/$name.DB" "$out/work/W/$name.IDX"; } \
    > "$out/database/$name-mended.pair"
}
make_database HOLES 256 40 5
mend HOLES
make_database HOLES2 128 80 4
mend HOLES2

for file in "$out"/index/*.idx; do with_script "$file"; done

# The database pairs again with a script at their tail (see fuzz/database_fuzz.cc): runs of
# long and short additions, updates, deletions in runs, walks and mends, views switched, a
# flush and a reopen.
database_script() {
  printf '\x01\x2f\xe0\x03\x01\x20\x10\x11\x04\x05\x00\x02\xf0\x04\x05\x00\x02\x03'
  printf '\x04\x09\x01\x03\x03\x0a\x10\x06\x07\x08\x09\x01\x01\x20\xc0\x05\x04\x03\x02'
  printf '\x02\x10\x06\x0a\x3f\x09\x00\x01\x10\xff\x07\x06\x08\x0a\x20\x05'
}
for file in "$out"/database/*.pair; do
  script=$(mktemp)
  database_script > "$script"
  n=$(stat -c %s "$script")
  { cat "$file" "$script"; printf "\\x$(printf %02x $((n & 255)))\\x$(printf %02x $((n >> 8)))"; } \
    > "${file%.pair}-script.pair"
  rm -f "$script"
done

cp "$root"/catlist/examples/*.txt "$root"/catlist/testdata/*.txt "$out/catlist/"

i=0
while IFS= read -r line; do
  printf '\x22%s' "$line" > "$out/wrap_text/line$i"
  i=$((i + 1))
done < <(grep -h 'Description\|^ ' "$root"/catlist/examples/sample.txt | head -n 20)
head -c 3000 "$out/work/MID.tsv" | tr '\t\n' '  ' | { printf '\x21'; cat; } > "$out/wrap_text/long"

for name in 'files' 'C:\WORK\FILES.DB' 'c:/bbs/data/files.idx' '..\cat' '.\a\..\b\c' \
            'D:\X' 'C:\' 'averyverylongname' 'C:\A\B\C\D\E\F\G\H\I\J\K\L\M\N\O\P\Q\R\S\T\U\V\W\NAME' \
            'a.b.c' 'C:FILES' '\\server\share'; do
  printf '%s' "$name" > "$out/names/$(printf '%s' "$name" | md5sum | cut -c1-12)"
done

rm -rf "$out/work"
