#!/usr/bin/env bash
# The demo: builds a small database, repairs it with fieldfix and converts the sample catalogue.
set -euo pipefail
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
work="$root/demo-run"
rm -rf "$work" && mkdir -p "$work"
echo "== catlist on the sample catalogue"
if [ -f "$root/catlist/examples/sample.txt" ]; then
  "$root/$build/catlist/catlist" "$root/catlist/examples/sample.txt" "$work/files.lst"
  echo
  head -n 20 "$work/files.lst" | tr -d '\r'
fi
echo "== fieldfix without a configuration file"
(cd "$work" && "$root/$build/fieldfix/fieldfix") || echo "(fieldfix ended with status $?)"
