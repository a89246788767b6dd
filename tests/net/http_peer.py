"""A web server on loopback for the HTTP client's and HTTP log source's tests.

Python's http.server serves the files of ROOT on a free port of 127.0.0.1;
the port is written to PORT_FILE once serving. It ends with its parent, so
that no test leaves it behind.

usage: http_peer.py PORT_FILE ROOT
"""
import functools
import sys
from http.server import SimpleHTTPRequestHandler, ThreadingHTTPServer

from peer_support import announce_port, end_with_parent

port_file, root = sys.argv[1:3]


class QuietHandler(SimpleHTTPRequestHandler):
    def log_message(self, format, *args):
        pass


def main():
    end_with_parent()
    server = ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(QuietHandler, directory=root))
    announce_port(port_file, server.server_address[1])
    server.serve_forever()


if __name__ == "__main__":
    main()
