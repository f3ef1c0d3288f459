#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The line between sensor-sim and the emulated unit's UART.

QEMU's chardev of the board's UART listens on a unix socket; sensor-sim's
pseudo-terminal is opened here as a host program opens its port (raw, 9600
8N1, the speed sensor-sim answers at). Every byte is passed on unchanged
both ways, and one break is added: of the reply numbered --break-reply (the
n-th start character '~' that sensor-sim sends), --cut bytes go to the UART,
then QMP's chardev-send-break puts a break into the UART's receiver, then
the rest of that reply follows. On a line a break (the line held low for a
character time and more) stands where it came in the byte stream, so it
goes to the UART only once QEMU has read every byte before it from the
socket, and the rest only once QMP has answered.

Ends when QEMU closes the line's socket. Prints what it passed and where the
break went on standard output; exit 0 when the break was sent as asked.
"""

import argparse
import fcntl
import json
import os
import select
import socket
import struct
import sys
import termios
import time
import tty


def connect(path, deadline):
    """A unix socket connected to path, tried until deadline."""
    while True:
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            s.connect(path)
            return s
        except OSError:
            s.close()
            if time.monotonic() > deadline:
                raise
            time.sleep(0.02)


class Qmp:
    """QMP on a unix socket: the greeting, capabilities, then commands."""

    def __init__(self, path, deadline):
        self.sock = connect(path, deadline)
        self.buf = b""
        self.read_until("QMP")
        self.command("qmp_capabilities")

    def read_until(self, key):
        while True:
            while b"\n" in self.buf:
                line, self.buf = self.buf.split(b"\n", 1)
                msg = json.loads(line)
                if key in msg:
                    return msg
                if "error" in msg:
                    raise RuntimeError("QMP: %s" % msg["error"])
            data = self.sock.recv(4096)
            if not data:
                raise RuntimeError("QMP: connection closed")
            self.buf += data

    def command(self, name, **arguments):
        msg = {"execute": name}
        if arguments:
            msg["arguments"] = arguments
        self.sock.sendall(json.dumps(msg).encode() + b"\n")
        return self.read_until("return")


def unsent(sock):
    """Bytes written to sock that the peer has not read yet (SIOCOUTQ)."""
    return struct.unpack(
        "i", fcntl.ioctl(sock, termios.TIOCOUTQ, b"\0\0\0\0")
    )[0]


def drain(sock, timeout=5.0):
    """Waits until QEMU has read every byte written to sock."""
    deadline = time.monotonic() + timeout
    while unsent(sock) > 0:
        if time.monotonic() > deadline:
            raise RuntimeError("the UART took no byte for %.0f s" % timeout)
        time.sleep(0.002)


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--pty", required=True, help="sensor-sim's pseudo-terminal")
    p.add_argument(
        "--line", required=True, help="QEMU's socket chardev of the UART"
    )
    p.add_argument("--qmp", required=True, help="QEMU's QMP socket")
    p.add_argument("--chardev", required=True, help="the UART's chardev id")
    p.add_argument(
        "--break-reply", type=int, required=True, help="reply to break, from 1"
    )
    p.add_argument(
        "--cut", type=int, required=True, help="bytes of it before the break"
    )
    p.add_argument("--connect-timeout", type=float, default=30.0)
    a = p.parse_args()

    port = os.open(a.pty, os.O_RDWR | os.O_NOCTTY)
    tty.setraw(port)
    attrs = termios.tcgetattr(port)
    attrs[4] = attrs[5] = termios.B9600
    termios.tcsetattr(port, termios.TCSANOW, attrs)

    deadline = time.monotonic() + a.connect_timeout
    # QEMU waits for this connection before it starts the board (wait=on),
    # and opens its QMP socket after the UART's.
    line = connect(a.line, deadline)
    qmp = Qmp(a.qmp, deadline)

    replies = 0
    to_unit = from_unit = 0
    left = None  # bytes of the reply to break still to go before the break
    broke = b""
    while True:
        ready, _, _ = select.select([port, line], [], [])
        if line in ready:
            data = line.recv(4096)
            if not data:
                break
            from_unit += len(data)
            os.write(port, data)
        if port in ready:
            try:
                data = os.read(port, 4096)
            except OSError:
                break
            if not data:
                break
            out = bytearray()
            for byte in data:
                if byte == ord("~"):
                    replies += 1
                    if replies == a.break_reply:
                        left = a.cut
                out.append(byte)
                if left is None:
                    continue
                broke += bytes([byte])
                left -= 1
                if left == 0:
                    line.sendall(out)
                    to_unit += len(out)
                    out.clear()
                    # The break after the bytes before it: QEMU has taken
                    # them into the UART's receiver once it has read them.
                    drain(line)
                    # Returns once the UART has taken the break.
                    qmp.command("chardev-send-break", id=a.chardev)
                    left = None
            line.sendall(out)
            to_unit += len(out)
    print(
        "line: %d replies, %d bytes to the unit, %d from it"
        % (replies, to_unit, from_unit)
    )
    if len(broke) < a.cut:
        print("line: no break: reply %d never came whole" % a.break_reply)
        return 1
    print(
        "line: break after %r, the first %d bytes of reply %d"
        % (broke.decode("ascii", "replace"), len(broke), a.break_reply)
    )
    return 0


if __name__ == "__main__":
    sys.exit(main())
