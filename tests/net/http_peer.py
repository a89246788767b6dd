"""A web server on loopback for the HTTP client's and HTTP log source's tests.

Python's http.server serves the files of ROOT on a free port of 127.0.0.1;
the port is written to PORT_FILE once serving. It ends with its parent, so
that no test leaves it behind.

usage: http_peer.py PORT_FILE ROOT
"""
import functools
import os
import sys
import threading
import time
from http.server import SimpleHTTPRequestHandler, ThreadingHTTPServer

port_file, root = sys.argv[1:3]


class QuietHandler(SimpleHTTPRequestHandler):
    def log_message(self, format, *args):
        pass


def watch_parent(parent):
    while os.getppid() == parent:
        time.sleep(0.2)
    os._exit(0)


def main():
    threading.Thread(target=watch_parent, args=(os.getppid(),), daemon=True).start()
    server = ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(QuietHandler, directory=root))
    with open(port_file + ".new", "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(port_file + ".new", port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
