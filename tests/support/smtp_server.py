#!/usr/bin/python3
"""SMTP server for the tests: one account, login allowed without TLS, every
accepted message stored as <n>.eml in a folder with its envelope on top.

usage: smtp_server.py PORT USER PASSWORD FOLDER
Prints "ready" once it accepts connections; runs until terminated."""
import os
import signal
import sys
import threading

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword

port, user, password, folder = int(sys.argv[1]), sys.argv[2].encode(), sys.argv[3].encode(), sys.argv[4]


class Store:
    def __init__(self):
        self.count = 0
        self.lock = threading.Lock()

    async def handle_DATA(self, server, session, envelope):
        with self.lock:
            self.count += 1
            name = os.path.join(folder, "%04d" % self.count)
        with open(name + ".tmp", "wb") as f:
            f.write(b"MAIL FROM:" + envelope.mail_from.encode() + b"\n")
            for rcpt in envelope.rcpt_tos:
                f.write(b"RCPT TO:" + rcpt.encode() + b"\n")
            f.write(b"\n")
            f.write(envelope.original_content)
        os.rename(name + ".tmp", name + ".eml")
        return "250 OK"


def authenticate(server, session, envelope, mechanism, auth_data):
    ok = isinstance(auth_data, LoginPassword) and auth_data.login == user and auth_data.password == password
    # handled=False: the server itself answers 535 to a refused login.
    return AuthResult(success=ok, handled=False)


controller = Controller(Store(), hostname="127.0.0.1", port=port, authenticator=authenticate,
                        auth_required=True, auth_require_tls=False, decode_data=False)
controller.start()
print("ready", flush=True)
stop = threading.Event()
signal.signal(signal.SIGTERM, lambda *_: stop.set())
stop.wait()
controller.stop()
