"""An FTP server on loopback for the FTP client's and FTP log source's tests.

pyftpdlib serves ROOT to one user with full read access, in passive and
active mode, on a free port of 127.0.0.1. The port is written to PORT_FILE
once serving. It ends with its parent, so that no test leaves it behind.

usage: ftp_peer.py PORT_FILE ROOT USER PASSWORD
"""
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

from peer_support import announce_port, end_with_parent

port_file, root, user, password = sys.argv[1:5]


def main():
    end_with_parent()
    authorizer = DummyAuthorizer()
    authorizer.add_user(user, password, root, perm="elr")
    handler = FTPHandler
    handler.authorizer = authorizer
    handler.passive_ports = None
    server = FTPServer(("127.0.0.1", 0), handler)
    announce_port(port_file, server.address[1])
    server.serve_forever(handle_exit=False)


if __name__ == "__main__":
    import logging
    logging.disable(logging.CRITICAL)
    main()
