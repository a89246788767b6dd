#!/bin/sh
# Requests per second and latency percentiles of the built-in web server,
# measured with wrk over loopback: a static file, which the server process
# answers itself; a dynamic page (the documentation's contents), which runs
# a handler process per request; and the report page of a profile built
# from a generated log (the README's demo profile), the heaviest common
# request; at 1, 16 and 64 connections. wrk's latencies run from the
# request's sending to its answer, so they include the time a request waits
# in the server's queue; a request still waiting when a run ends is not
# counted (bench/report_queue_bench.py counts every one).
#   bench/web_server_bench.sh [BUILD_DIR] [SECONDS] [LOG_LINES]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build}" && pwd)
seconds=${2:-10}
lines=${3:-50000}
command -v wrk > /dev/null || { echo "wrk is missing; scripts/install-deps bench installs it" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/varnelt-web-bench-XXXXXX")
server=""
# The server's handlers may still be writing their task files for a moment.
stop() {
  [ -n "$server" ] && kill "$server" 2> /dev/null && wait "$server" 2> /dev/null
  sleep 1
  rm -rf "$work"
}
trap stop EXIT
data=$work/data
mkdir -p "$data/WebServerRoot" "$data/Configs"
printf '%032d' 0 > "$data/AdminPassword"
head -c 4096 /dev/urandom > "$data/WebServerRoot/bench.gif"

/usr/bin/python3 "$root/tools/genlog.py" --lines "$lines" --days 30 > "$work/access.log"
. "$root/bench/demo_profile.sh"
write_demo_profile "$work/access.log" "$data/Configs/demo"
"$build/varnelt" -laid "$data" -rfcf demo -cm create_database -v 0 > "$work/build.out" 2>&1 || {
  cat "$work/build.out" >&2
  exit 1
}

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$build/varnelt" -laid "$data" -ws t -wsp "$port" -sh 127.0.0.1 > "$work/server.out" 2>&1 &
server=$!
# Up to two minutes on a loaded machine; a server that ended is not waited for.
for i in $(seq 1200); do
  [ -f "$data/IPC/URL" ] && break
  kill -0 "$server" 2> /dev/null || break
  sleep 0.1
done
[ -f "$data/IPC/URL" ] || { cat "$work/server.out"; echo "the server did not start" >&2; exit 1; }
curl -sf "http://127.0.0.1:$port/?rfcf+demo+cm+vs" | grep -q '<title>' ||
  { echo "the report page does not answer" >&2; exit 1; }

echo "web server, $seconds s per run: requests/s and latency percentiles (report page: $lines log lines)"
printf '%-16s %5s %10s %10s %10s %10s %8s\n' request conns req/s p50 p90 p99 errors
for request in static:/bench.gif "dynamic:/?ho+docs-toc" "report:/?rfcf+demo+cm+vs"; do
  name=${request%%:*}
  path=${request#*:}
  for connections in 1 16 64; do
    threads=$((connections < 4 ? connections : 4))
    # A request that waits long in the queue is measured, not dropped as a
    # time-out.
    wrk -t "$threads" -c "$connections" -d "${seconds}s" --timeout 120s --latency \
      "http://127.0.0.1:$port$path" > "$work/wrk.out"
    awk -v name="$name" -v connections="$connections" '
      /Requests\/sec/ { rate = $2 }
      /^ +50%/ { p50 = $2 } /^ +90%/ { p90 = $2 } /^ +99%/ { p99 = $2 }
      /Socket errors/ { errors = $0; sub(/.*Socket errors: /, "", errors) }
      /Non-2xx/ { errors = errors " non-2xx " $NF }
      END { printf "%-16s %5d %10s %10s %10s %10s %8s\n", name, connections, rate, p50, p90, p99, (errors == "" ? "0" : errors) }
    ' "$work/wrk.out"
  done
done
