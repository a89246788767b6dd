#!/bin/sh
# A whole database build with the program itself, run by hand (not by
# "make test"), beside the peer analysers on the same log. The first
# 1,000,000 lines of a generated 1,100,000-line Apache combined log (made
# once into ~/.cache/varnelt-bench) are built into a database of the
# combined format's default fields in one thread and in threads on every
# core (up to eleven, as said below), and with the README's demo profile
# (visitors and sessions); then the other 100,000 lines are appended and the
# database updated (a safe update, in one thread, and again from the same
# database on every core). Webalizer
# and Analog, when they can be installed (Debian packages "webalizer" and
# "analog"; the benchmark installs them itself where apt-get runs as root),
# read the same million lines. For each run it prints the wall time, lines
# per second, peak memory and the time as a multiple of Webalizer's; it
# checks that every line was accepted and that the updates read only the new
# lines. Then a million lines of a server's syslog, of a Postfix mail log
# and of a sendmail one (refusals, deferrals, several recipients to a
# message) (bench/samples, repeated by bench/repeat_sample.py with the clock
# moved on and new queue IDs), each read by its description as Quick Start
# sets it up (profiles written by the benchmark's format_profile), in one
# thread and on every core: their filters run several regular expressions
# with groups on every line, and collect entries, which one thread does in
# log order while the others match the expressions ahead; and the shapes
# that made a build's cost grow faster than its lines (sendmail relay
# refusals at one domain, refusals whose from= never comes), each at two
# sizes, with the time the doubled one takes as a multiple of the other's.
# BENCH_BASE names another build of the program (an earlier commit's) that
# runs each of the same builds right after this one, for a comparison on
# the same machine at the same load, in a data directory of its own and
# with the profiles that the format_profile beside it writes.
#
#   bench/build_database.sh    # BUILD_DIR=build; VARNELT_GENLOG names another generator;
#                              # BENCH_CACHE another cache folder; BENCH_KEEP=1 keeps the
#                              # data directory; BENCH_PEERS=0 leaves the peers out;
#                              # BENCH_BASE=path/to/varnelt runs that one too
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
binary=$build/varnelt
[ -x "$binary" ] || { echo "no program at $binary: run make first" >&2; exit 1; }
profile_writer=$build/bench/format_profile
[ -x "$profile_writer" ] || { echo "no $profile_writer: build the target format_profile (or benchmarks)" >&2; exit 1; }
base=${BENCH_BASE:-}
[ -z "$base" ] || [ -x "$base" ] || { echo "no program at $base" >&2; exit 1; }
genlog=${VARNELT_GENLOG:-$root/tools/genlog.py}

cache=${BENCH_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/varnelt-bench}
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
# sample_log SAMPLE LINES: the sample repeated into a log of LINES lines (its
# path). The samples are part of the name, so that a changed sample makes a
# new log.
sample_log() {
  sum=$(cat "$root/bench/samples/$1.log" "$root/bench/repeat_sample.py" | cksum | cut -d' ' -f1)
  log=$cache/$1-$2-lines-$sum.log
  if [ ! -f "$log" ]; then
    /usr/bin/python3 "$root/bench/repeat_sample.py" "$root/bench/samples/$1.log" "$2" > "$log.partial"
    mv "$log.partial" "$log"
  fi
  echo "$log"
}
syslog_log=$(sample_log syslog 1000000)
postfix_log=$(sample_log postfix 1000000)
sendmail_log=$(sample_log sendmail 1000000)
# The shapes whose cost once grew faster than their lines, each at two
# sizes: relay refusals at one domain with their transactions' from= lines
# (addresses and replies that end alike), and refusals whose from= never
# comes (entries that wait their lifespan). The smallest waits whole to the
# end of its log.
refusals_100k_log=$(sample_log sendmail_refusals 100000)
refusals_200k_log=$(sample_log sendmail_refusals 200000)
unanswered_50k_log=$(sample_log sendmail_unanswered_refusals 50000)
unanswered_500k_log=$(sample_log sendmail_unanswered_refusals 500000)
unanswered_1m_log=$(sample_log sendmail_unanswered_refusals 1000000)

work=$(mktemp -d "${TMPDIR:-/tmp}/varnelt-bench-XXXXXX")
if [ -n "${BENCH_KEEP:-}" ]; then echo "data directory: $work/data"; else trap 'rm -rf "$work"' EXIT; fi
data=$work/data
base_data=$work/base-data
mkdir -p "$data/Configs"
cp "$first" "$work/access.log"
# A copy may be made without reading it into memory: read once, so that the
# first row's first build does not alone read it from the disk.
cat "$work/access.log" > /dev/null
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

# The README's demo profile over the same log: visitors and sessions.
. "$root/bench/demo_profile.sh"
write_demo_profile "$work/access.log" "$data/Configs/demo"

results=$work/results
: > "$results"
# One timed run of a command: its label, lines, wall seconds and peak
# kilobytes go into the results; the command's output is kept for the checks.
measure() {
  run_label=$1
  run_lines=$2
  shift 2
  /usr/bin/time -v "$@" > "$work/out" 2> "$work/time" || {
    cat "$work/out" "$work/time" >&2
    exit 1
  }
  wall=$(sed -n 's/^.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/time" |
    awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; print s }')
  peak=$(sed -n 's/^.*Maximum resident set size (kbytes): //p' "$work/time")
  echo "$run_label $run_lines $wall $peak" >> "$results"
}

# expect PROFILE TEXT [DATA]: the build's result says TEXT.
expect() {
  case $(cat "${3:-$data}/Databases/$1/lastoperation") in
    *"$2"*) ;;
    *) echo "FAILED: the result of $1 does not say \"$2\"" >&2; exit 1 ;;
  esac
}

# The reading thread is light; the threads that load and filter entries do
# most of the work (the fields are cut and derived where the filters and the
# database first read them, and each reads its entries for the numbering;
# in a build that is not ordered the parsing and filtering threads alike
# load, filter and read their own lines), the counting threads a quarter of
# it: an eighth of the cores parse, a quarter count, and the rest but the
# reading thread's core filter. Past eleven cores the reading thread sets the pace: more threads
# only wait on empty queues, wake each other, hold more of the entry pool
# and make its batches shorter (more CPU, and slower on a busy machine), so
# the split is that of eleven cores, and never slower than a smaller one.
cores=$(nproc)
used=$(( cores < 11 ? cores : 11 ))
eighth=$(( used / 8 > 0 ? used / 8 : 1 ))
quarter=$(( used / 4 > 0 ? used / 4 : 1 ))
filtering=$(( used - 1 - eighth - quarter > 0 ? used - 1 - eighth - quarter : 1 ))
threads="-mlr t -lpt $eighth -lft $filtering -dft $quarter -dct 1"

# build LABEL PROFILE EXPECTED [OPTION...]: the build with this program,
# then with the one BENCH_BASE names, each checked.
build() {
  build_label=$1
  profile=$2
  expected=$3
  shift 3
  measure "varnelt-$build_label" "${build_lines:-1000000}" "$binary" -laid "$data" -rfcf "$profile" -cm create_database -v e "$@"
  expect "$profile" "$expected"
  if [ -n "$base" ]; then
    # A data directory of its own: an earlier version may not read what a
    # later one wrote there.
    mkdir -p "$base_data/Configs"
    [ -f "$base_data/Configs/$profile" ] || cp "$data/Configs/$profile" "$base_data/Configs/"
    measure "base-$build_label" "${build_lines:-1000000}" "$base" -laid "$base_data" -rfcf "$profile" -cm create_database -v e "$@"
    expect "$profile" "$expected" "$base_data"
  fi
}

build 1-thread bench "Processed 1,000,000 log entries (1,000,000 lines"
build $cores-cores bench "Processed 1,000,000 log entries (1,000,000 lines" $threads
build demo-profile demo "Processed 1,000,000 log entries (1,000,000 lines"

# Every line of the syslog is an entry; the mail log's entries are its
# recipients and refusals.
# The earlier build's profiles are written by its own profile writer (the
# format_profile beside it, when there is one), in the options it knows.
base_profile_writer=$(dirname "${base:-.}")/bench/format_profile
format_profiles() {
  "$1" "$2" syslog "$syslog_log" "Unix Syslog Messages (Generic)"
  echo "count_hits true count_page_views false" >> "$2/Configs/syslog"
  "$1" "$2" postfix "$postfix_log" "Postfix Log Format" "Unix Syslog"
  echo "count_hits true count_page_views false count_bandwidth true count_visitors false" >> "$2/Configs/postfix"
  for profile in sendmail refusals_100k refusals_200k unanswered_50k unanswered_500k unanswered_1m; do
    eval "profile_log=\$${profile}_log"
    "$1" "$2" $profile "$profile_log" "Unix Sendmail Log Format" "Unix Syslog"
    echo "count_hits true count_page_views false count_bandwidth true count_visitors false" >> "$2/Configs/$profile"
  done
}
format_profiles "$profile_writer" "$data"
if [ -n "$base" ] && [ -x "$base_profile_writer" ]; then
  mkdir -p "$base_data/Configs"
  format_profiles "$base_profile_writer" "$base_data"
fi
build syslog-1-thread syslog "Processed 1,000,000 log entries (1,000,000 lines"
build syslog-$cores-cores syslog "Processed 1,000,000 log entries (1,000,000 lines" $threads
build postfix-1-thread postfix "(1,000,000 lines"
build postfix-$cores-cores postfix "(1,000,000 lines" $threads
build sendmail-1-thread sendmail "(1,000,000 lines"
build sendmail-$cores-cores sendmail "(1,000,000 lines" $threads
build_lines=100000
build refusals-100k-lines refusals_100k "(100,000 lines"
build_lines=200000
build refusals-200k-lines refusals_200k "(200,000 lines"
build_lines=50000
build unanswered-50k-lines unanswered_50k "(50,000 lines"
build_lines=500000
build unanswered-500k-lines unanswered_500k "(500,000 lines"
build_lines=1000000
build unanswered-1m-lines unanswered_1m "(1,000,000 lines"

if [ "${BENCH_PEERS:-1}" != 0 ]; then
  for peer in webalizer analog; do
    if ! command -v $peer > /dev/null && [ "$(id -u)" = 0 ] && command -v apt-get > /dev/null; then
      apt-get install -y -q $peer > /dev/null 2>&1 || { apt-get update -q > /dev/null 2>&1 && apt-get install -y -q $peer > /dev/null 2>&1; } || true
    fi
  done
  if command -v webalizer > /dev/null; then
    mkdir -p "$work/webalizer"
    : > "$work/webalizer.conf"
    measure "webalizer" 1000000 webalizer -c "$work/webalizer.conf" -o "$work/webalizer" -Q -F clf "$work/access.log"
  fi
  if command -v analog > /dev/null; then
    mkdir -p "$work/analog"
    printf 'LOGFILE %s\nOUTFILE %s/analog/report.html\n' "$work/access.log" "$work" > "$work/analog.cfg"
    measure "analog" 1000000 analog -G "+g$work/analog.cfg"
  fi
fi

cat "$rest" >> "$work/access.log"
# The same update twice, from the same database: in one thread, then on every core.
cp -a "$data/Databases/bench" "$work/bench-before-update"
measure "varnelt-update-100k" 100000 "$binary" -laid "$data" -rfcf bench -cm update_database -su t -v e
expect bench "Processed 100,000 log entries (100,000 lines"
rm -rf "$data/Databases/bench"
cp -a "$work/bench-before-update" "$data/Databases/bench"
measure "varnelt-update-$cores-cores" 100000 "$binary" -laid "$data" -rfcf bench -cm update_database -su t -v e $threads
expect bench "Processed 100,000 log entries (100,000 lines"

awk 'BEGIN { printf "%-26s %9s %9s %12s %9s %12s\n", "run", "lines", "seconds", "lines/s", "peak MB", "x webalizer" }
  { label[NR] = $1; lines[NR] = $2; wall[NR] = $3; peak[NR] = $4; if ($1 == "webalizer") reference = $3 }
  END {
    for (i = 1; i <= NR; i++) {
      ratio = reference > 0 ? sprintf("%.2f", wall[i] / reference) : "-"
      printf "%-26s %9d %9.2f %12.0f %9.1f %12s\n", label[i], lines[i], wall[i], lines[i] / wall[i], peak[i] / 1024, ratio
    }
  }' "$results"
# Doubling the lines of a shape: at most 2.5 x the time.
awk '{ wall[$1] = $3 }
  END {
    n = split("refusals-100k-lines refusals-200k-lines unanswered-500k-lines unanswered-1m-lines", pair, " ")
    for (p = 1; p < n; p += 2) {
      for (who = 1; who <= 2; who++) {
        prefix = who == 1 ? "varnelt-" : "base-"
        small = wall[prefix pair[p]]; large = wall[prefix pair[p + 1]]
        if (small > 0) printf "%-26s doubling %s: %.2f x the time\n", prefix pair[p + 1], pair[p], large / small
      }
    }
  }' "$results"
echo "every line accepted; the updates read only the 100,000 new lines"
du -sh "$data/Databases/bench" | awk '{ print "database size " $1 }'
