#!/bin/sh
# The sessions overview of a million-line database, run by hand (not by
# "make test"). The README's demo profile (visitors and sessions tracked)
# builds the first 1,000,000 lines of the generated log that
# bench/build_database.sh caches; then the "Sessions overview" view is
# exported three times: with a session memory limit high enough for every
# session, as the overview is meant to be read; with the default limit of
# 10 Meg, where it stops early and shows the memory notice; and with the
# high limit for one day of the data. For each export it prints the wall
# time and peak memory, and the overview's figures.
#
#   bench/session_summary.sh   # BUILD_DIR=build; VARNELT_GENLOG, BENCH_CACHE and
#                              # BENCH_KEEP=1 as for bench/build_database.sh
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
binary=$build/varnelt
[ -x "$binary" ] || { echo "no program at $binary: run make first" >&2; exit 1; }
genlog=${VARNELT_GENLOG:-$root/tools/genlog.py}

cache=${BENCH_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/varnelt-bench}
mkdir -p "$cache"
first=$cache/combined-1100000-lines-33-days.first-1000000.log
if [ ! -f "$first" ]; then
  /usr/bin/python3 "$genlog" --lines 1100000 --days 33 --count 1000000 > "$first.partial"
  mv "$first.partial" "$first"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/varnelt-sessions-XXXXXX")
if [ -n "${BENCH_KEEP:-}" ]; then echo "data directory: $work/data"; else trap 'rm -rf "$work"' EXIT; fi
data=$work/data
mkdir -p "$data/Configs"
cp "$first" "$work/access.log"
. "$root/bench/demo_profile.sh"
write_demo_profile "$work/access.log" "$data/Configs/demo"

"$binary" -laid "$data" -rfcf demo -cm create_database -v 0 > "$work/build.out" 2>&1 || {
  cat "$work/build.out" >&2
  exit 1
}
case $(cat "$data/Databases/demo/lastoperation") in
  *"Processed 1,000,000 log entries"*) ;;
  *) echo "FAILED: the build did not take every line" >&2; exit 1 ;;
esac
echo "raw session files: $(ls "$data/Databases/demo/RawSessionData" | wc -l)"

# One timed export of the overview; its label, wall seconds and peak
# kilobytes, then the overview's rows as "label,value" lines.
measure() {
  label=$1
  shift
  out=$work/$label.csv
  /usr/bin/time -v "$binary" -laid "$data" -rfcf demo -cm export_view_table -asv "Sessions overview" \
    -ep "$out" -iso exportall "$@" > "$work/out" 2> "$work/time" || {
    cat "$work/out" "$work/time" >&2
    exit 1
  }
  wall=$(sed -n 's/^.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/time" |
    awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; print s }')
  peak=$(sed -n 's/^.*Maximum resident set size (kbytes): //p' "$work/time")
  printf '%-22s %9.2f s %9.1f MB peak\n' "$label" "$wall" "$(echo "$peak" | awk '{ print $1 / 1024 }')"
  if [ -s "$out" ]; then sed 's/^/    /' "$out"; else echo "    (no rows: the session memory notice)"; fi
}

measure "all-sessions" -msmu 4G
measure "default-limit"
measure "one-day" -msmu 4G -f "singlefilter:date/time:15/Jan/2024 __:__:__"
