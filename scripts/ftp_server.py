#!/usr/bin/python3
"""FTP server for the tests, the benchmark and the demo update of `make run`:
one read-only account on a root folder, on 127.0.0.1 and a port the system
picks.

usage: ftp_server.py ROOT USER [PASSWORD] [--cut-after N]
Without PASSWORD the password is taken from the environment variable
QUARNO_FTP_PASSWORD, so that it does not show in the process list.
Prints "port N" once it accepts connections; runs until terminated. With
--cut-after the data connection of every download is closed after N bytes."""
import argparse
import logging
import os
import signal
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import DTPHandler, FTPHandler
from pyftpdlib.servers import FTPServer

parser = argparse.ArgumentParser()
parser.add_argument("root")
parser.add_argument("user")
parser.add_argument("password", nargs="?")
parser.add_argument("--cut-after", type=int, default=-1)
args = parser.parse_args()
if args.password is None:
    args.password = os.environ.get("QUARNO_FTP_PASSWORD")
    if args.password is None:
        parser.error("no PASSWORD and no QUARNO_FTP_PASSWORD in the environment")

logging.basicConfig(level=logging.WARNING, stream=sys.stderr)

authorizer = DummyAuthorizer()
authorizer.add_user(args.user, args.password, args.root, perm="elr")


class CutDTPHandler(DTPHandler):
    """Stops sending after cut_after bytes, as a dropped link would."""

    def send(self, data):
        left = args.cut_after - self.tot_bytes_sent
        if left <= 0:
            self.close()
            return 0
        return super().send(data[:left])


class Handler(FTPHandler):
    pass


Handler.authorizer = authorizer
Handler.banner = "Quarno test server ready."
Handler.passive_ports = range(50000, 65000)
if args.cut_after >= 0:
    Handler.dtp_handler = CutDTPHandler
    # sendfile() would bypass send() and the cut.
    Handler.use_sendfile = False

# Port 0: the system picks a free one and nobody can take it in between.
server = FTPServer(("127.0.0.1", 0), Handler)
print("port %d" % server.socket.getsockname()[1], flush=True)
signal.signal(signal.SIGTERM, lambda *_: server.close_all())
try:
    server.serve_forever(handle_exit=False)
except (KeyboardInterrupt, OSError):
    pass
