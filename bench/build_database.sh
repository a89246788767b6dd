#!/bin/sh
# A whole database build with the program itself, run by hand (not by
# "make test"): the first 1,000,000 lines of a generated 1,100,000-line
# Apache combined log (made once into build/bench-cache) are built into a
# database of the combined format's default fields; then the other 100,000
# lines are appended and the database updated (a safe update). For both runs
# it prints the wall time, lines per second and peak memory, and checks that
# every line was accepted and that the update read only the new lines.
#
#   bench/build_database.sh    # BUILD_DIR=build; VARNELT_GENLOG names another generator;
#                              # BENCH_KEEP=1 keeps the data directory
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
binary=$build/varnelt
[ -x "$binary" ] || { echo "no program at $binary: run make first" >&2; exit 1; }
genlog=${VARNELT_GENLOG:-$root/tools/genlog.py}

cache=$build/bench-cache
mkdir -p "$cache"
first=$cache/combined-1100000-lines-33-days.first-1000000.log
rest=$cache/combined-1100000-lines-33-days.last-100000.log
if [ ! -f "$first" ]; then
  /usr/bin/python3 "$genlog" --lines 1100000 --days 33 --count 1000000 > "$first.partial"
  mv "$first.partial" "$first"
fi
if [ ! -f "$rest" ]; then
  /usr/bin/python3 "$genlog" --lines 1100000 --days 33 --skip 1000000 --count 100000 > "$rest.partial"
  mv "$rest.partial" "$rest"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/varnelt-bench-XXXXXX")
if [ -n "${BENCH_KEEP:-}" ]; then echo "data directory: $work/data"; else trap 'rm -rf "$work"' EXIT; fi
data=$work/data
mkdir -p "$data/Configs"
cp "$first" "$work/access.log"
cat > "$data/Configs/bench" <<EOF
config_name bench
log_source_url "$work/access.log"
log_file_format "Apache/NCSA Combined Log Format"
treat_brackets_as_quotes true
common_log_format true
log_date_format dd/mmm/yyyy:hh:mm:ss
log_time_format dd/mmm/yyyy:hh:mm:ss
log_field_info standard
  hostname host 1 0 . false false false collapsed
  "server domain" flat 2 0 "" false false false collapsed
  "authenticated user" flat 3 0 "" false false false collapsed
  date/time date/time 4 1 "" true false false collapsed
  operation flat 5 1 "" false false false collapsed
  page page 5 2 /? true true false collapsed
  protocol flat 5 3 "" false false false collapsed
  "server response" response 6 0 "" false false false collapsed
  size size 7 0 "" false false true collapsed
  referrer url 8 0 / true false false collapsed
  agent agent 9 0 "" false false false collapsed
  field_end
database_field_info standard
  date/time 0 3 false collapsed
  "day of week" 0 2 false collapsed
  "hour of day" 0 2 false collapsed
  hostname 0 2 false collapsed
  "domain description" 0 2 false collapsed
  location 0 2 false collapsed
  "authenticated user" 0 2 false collapsed
  page 0 9 false collapsed
  "file type" 0 2 false collapsed
  worm 0 2 false collapsed
  "server response" 0 2 false collapsed
  referrer 1 3 false collapsed
  "referrer description" 0 2 false collapsed
  "search engine" 0 2 false collapsed
  "search phrase" 0 2 false collapsed
  "web browser" 0 2 false collapsed
  "operating system" 0 2 false collapsed
  spider 0 2 false collapsed
  field_end
cross_reference_groups xref_groups_end
count_hits true count_page_views true count_bandwidth true
EOF

# One timed run: its figures, and the result line it recorded.
timed() {
  label=$1 lines=$2
  shift 2
  /usr/bin/time -v "$binary" -laid "$data" -rfcf bench "$@" -v e > "$work/out" 2> "$work/time" || {
    cat "$work/out" "$work/time" >&2
    exit 1
  }
  wall=$(sed -n 's/^.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/time" |
    awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; print s }')
  peak=$(sed -n 's/^.*Maximum resident set size (kbytes): //p' "$work/time")
  result=$(cat "$data/Databases/bench/lastoperation")
  awk -v label="$label" -v wall="$wall" -v lines="$lines" -v peak="$peak" 'BEGIN {
    printf "%-8s %9d lines  %7.2f s  %9.0f lines/s  peak %6.1f MB\n", label, lines, wall, lines / wall, peak / 1024 }'
  echo "         $result"
}

expect() {
  case $(cat "$data/Databases/bench/lastoperation") in
    *"$1"*) ;;
    *) echo "FAILED: the result does not say \"$1\"" >&2; exit 1 ;;
  esac
}

timed create 1000000 -cm create_database
expect "Processed 1,000,000 log entries (1,000,000 lines"
cat "$rest" >> "$work/access.log"
timed update 100000 -cm update_database -su t
expect "Processed 100,000 log entries (100,000 lines"
echo "every line accepted; the update read only the 100,000 new lines: 1,100,000 entries in all"
du -sh "$data/Databases/bench" | awk '{ print "database size " $1 }'
