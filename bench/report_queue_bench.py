#!/usr/bin/env python3
# How long report-page requests wait under load: CLIENTS clients each send
# ROUNDS requests for the demo profile's report (README) one after another,
# and every request is timed from its sending to the end of its answer. A
# fixed amount of work, so that no slow request is lost to the end of a
# timed run (as with wrk, which counts only the requests that finish).
#   bench/report_queue_bench.py BINARY [CLIENTS] [ROUNDS] [LOG_LINES]
import os, socket, subprocess, sys, tempfile, threading, time, http.client, shutil
binary = sys.argv[1]
root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
clients = int(sys.argv[2]) if len(sys.argv) > 2 else 64
rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 3
lines = sys.argv[4] if len(sys.argv) > 4 else "20000"
work = tempfile.mkdtemp(prefix="varnelt-queue-")
data = work + "/data/"
os.makedirs(data + "WebServerRoot"); os.makedirs(data + "Configs")
open(data + "AdminPassword", "w").write("0" * 32)
subprocess.run(["python3", root + "/tools/genlog.py", "--lines", lines, "--days", "30"], stdout=open(work + "/access.log", "w"), check=True)
readme = open(root + "/README.md").read().splitlines()
start = readme.index("cat > $D/Configs/demo <<EOF")
end = readme.index("EOF", start + 1)
open(data + "Configs/demo", "w").write("\n".join(readme[start + 1:end]).replace("$D/access.log", work + "/access.log") + "\n")
subprocess.run([binary, "-laid", data, "-rfcf", "demo", "-cm", "create_database", "-v", "0"], check=True, stdout=subprocess.DEVNULL)
s = socket.socket(); s.bind(("127.0.0.1", 0)); port = s.getsockname()[1]; s.close()
server = subprocess.Popen([binary, "-laid", data, "-ws", "t", "-wsp", str(port), "-sh", "127.0.0.1"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
for _ in range(200):
    if os.path.exists(data + "IPC/URL"): break
    time.sleep(0.1)
times, bad = [], []
lock = threading.Lock()
def client():
    for _ in range(rounds):
        t0 = time.monotonic()
        try:
            c = http.client.HTTPConnection("127.0.0.1", port, timeout=600)
            c.request("GET", "/?rfcf+demo+cm+vs"); r = c.getresponse(); r.read(); c.close()
            status = r.status
        except Exception as e:
            status = str(e)
        with lock:
            times.append(time.monotonic() - t0)
            if status != 200: bad.append(status)
t0 = time.monotonic()
threads = [threading.Thread(target=client) for _ in range(clients)]
[t.start() for t in threads]; [t.join() for t in threads]
wall = time.monotonic() - t0
server.terminate(); server.wait(); shutil.rmtree(work, ignore_errors=True)
times.sort()
pick = lambda q: times[min(len(times) - 1, int(q * len(times)))]
print(f"{len(times)} requests in {wall:.1f} s ({len(times)/wall:.2f}/s), not 200: {len(bad)}; "
      f"p50 {pick(0.5):.2f} s, p90 {pick(0.9):.2f} s, p99 {pick(0.99):.2f} s, max {times[-1]:.2f} s")
