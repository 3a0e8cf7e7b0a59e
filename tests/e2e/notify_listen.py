#!/usr/bin/env python3
"""A service manager's notification socket, for the logger's service test.

Usage: notify_listen.py SOCKET LOG QUIET-SECONDS

Binds a Unix datagram socket at SOCKET and appends each message that
arrives to LOG as one line (its lines joined with '|'). When nothing has
come for QUIET-SECONDS it appends one line "QUIET" (once per silence), so
that a test can wait for a silence as for any other event.
"""
import os
import socket
import sys

path, log, quiet = sys.argv[1], sys.argv[2], float(sys.argv[3])
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
s.bind(path)
s.settimeout(quiet)
told_quiet = False
with open(log, "a", buffering=1) as out:
    out.write("LISTENING\n")
    while True:
        try:
            data = s.recv(65536)
        except socket.timeout:
            if not told_quiet:
                out.write("QUIET\n")
                told_quiet = True
            continue
        told_quiet = False
        out.write(data.decode("utf-8", "replace").strip("\n").replace("\n", "|") + "\n")
