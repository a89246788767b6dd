"""A filter server on loopback for the tests of the filter-server statement.

It serves on a free port of 127.0.0.1, written to PORT_FILE once serving.
Each connection gets a number from 1 in the order they come; every byte it
receives is appended, as received, to LOG_PREFIX.<number>. The first line of
a connection (the field names) gets no answer; every later line is answered
by MODE: "upper" (the default) with the same line in upper case, "echo"
with the line as it came, "silent" not at all, and "close" by closing the
connection. "***END***" ends the connection. It ends with its parent, so
that no test leaves it behind.

usage: filter_peer.py PORT_FILE LOG_PREFIX [upper|echo|silent|close]
"""
import socket
import sys
import threading

from peer_support import announce_port, end_with_parent

port_file, log_prefix = sys.argv[1:3]
mode = sys.argv[3] if len(sys.argv) > 3 else "upper"


def serve(connection, number):
    with connection, open("%s.%d" % (log_prefix, number), "ab", buffering=0) as log:
        pending = b""
        first = True
        while True:
            data = connection.recv(65536)
            if not data:
                return
            log.write(data)
            pending += data
            while b"\n" in pending:
                line, pending = pending.split(b"\n", 1)
                if line == b"***END***":
                    return
                if first:
                    first = False
                    continue
                if mode == "close":
                    return
                if mode == "upper":
                    connection.sendall(line.upper() + b"\n")
                elif mode == "echo":
                    connection.sendall(line + b"\n")


def main():
    end_with_parent()
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    announce_port(port_file, listener.getsockname()[1])
    number = 0
    while True:
        connection, _ = listener.accept()
        number += 1
        threading.Thread(target=serve, args=(connection, number), daemon=True).start()


if __name__ == "__main__":
    main()
