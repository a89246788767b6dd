"""A web server on loopback for the HTTP client's and HTTP log source's tests.

Python's http.server serves the files of ROOT on a free port of 127.0.0.1;
the port is written to PORT_FILE once serving. Each request's path and Host
header are appended to "requests" beside PORT_FILE. With "drop-after N" it
announces each file whole but closes the connection after its first N
bytes. It ends with its parent, so that no test leaves it behind.

usage: http_peer.py PORT_FILE ROOT [drop-after N]
"""
import functools
import os
import shutil
import sys
from http.server import SimpleHTTPRequestHandler, ThreadingHTTPServer

from peer_support import announce_port, end_with_parent

port_file, root = sys.argv[1:3]
drop_after = int(sys.argv[4]) if len(sys.argv) > 4 and sys.argv[3] == "drop-after" else None
request_log = os.path.join(os.path.dirname(port_file), "requests")


class QuietHandler(SimpleHTTPRequestHandler):
    def log_message(self, format, *args):
        pass

    def send_head(self):
        with open(request_log, "a") as log:
            log.write("%s %s\n" % (self.path, self.headers.get("Host", "")))
        return super().send_head()

    def copyfile(self, source, outputfile):
        if drop_after is None:
            shutil.copyfileobj(source, outputfile)
            return
        outputfile.write(source.read(drop_after))
        outputfile.flush()
        self.close_connection = True


def main():
    end_with_parent()
    server = ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(QuietHandler, directory=root))
    announce_port(port_file, server.server_address[1])
    server.serve_forever()


if __name__ == "__main__":
    main()
