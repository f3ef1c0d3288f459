#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes the seed corpus of the fuzz targets: frames seen on the line, the
poll, the worked reading reply, and damaged copies of each.

    fuzz/make_corpus.py      # rewrites fuzz/corpus/<target>/

codec_fuzz takes the frame characters as they travel. reply_fuzz takes its
control block (fuzz/control_block.h) followed by the received bytes; the
block names the frame's own address, so that a sound reading reaches the
alarm pass.
"""
import os
import shutil
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from control_block import CONTROL_BYTES  # noqa: E402 (put on the path above)

CAPTURED = [
    "~20014642E00201FD35",
    "~200146900000FDAA",
    "~21012A500000FDA4",
    "~25004600C0040064FCCE",
    "~2002464FC0048520FCB2",
]
POLL = "~20010002800800000000FC2B"
WORKED_REPLY = "~20010002600A0000000992FBB0"


def checksum(body):
    return (0x10000 - (sum(body.encode()) & 0xFFFF)) & 0xFFFF


def frame(body):
    return "~%s%04X" % (body, checksum(body))


def sound(f):
    return checksum(f[1:-4]) == int(f[-4:], 16) and f[-4:] == f[-4:].upper()


for f in CAPTURED + [POLL, WORKED_REPLY]:
    assert sound(f), f

# A few more readings built by the rule: status 1 (no temperature), the
# highest raw value, and a reply from the neighbouring address.
STATUS_ONE = frame("20010002600A0100000992")
HIGHEST = frame("20010002600A000000FFFF")
NEIGHBOUR = frame("20020002600A0000000992")


def variants(name, f):
    """The frame as sent (with CR) and its damaged copies, by name."""
    cr = f + "\r"
    wrong = f[:-1] + ("1" if f[-1] != "1" else "2")
    yield name, cr
    yield name + "-crlf", cr + "\n"
    yield name + "-wrong-checksum", wrong + "\r"
    yield name + "-checksum-lower", f[:-4] + f[-4:].lower() + "\r"
    yield name + "-checksum-mixed", f[:-4] + f[-4].lower() + f[
        -3:
    ].upper() + "\r"
    yield name + "-all-lower", f.lower() + "\r"
    yield name + "-no-eoi", f
    yield name + "-truncated-17", cr[:17]
    yield name + "-garbage-prefix", "\x00\xffAT" + cr


def seeds():
    named = [("poll", POLL), ("worked-reply", WORKED_REPLY)]
    named += [("captured-" + f[1:9].lower(), f) for f in CAPTURED]
    named += [
        ("status-one", STATUS_ONE),
        ("highest", HIGHEST),
        ("neighbour", NEIGHBOUR),
    ]
    for name, f in named:
        yield from variants(name, f)


def control(
    index,
    address,
    wait_count=0,
    request_kind=0,
    flags=0,
    recv_len=0,
    command_type=0,
    disabled=(0, 0, 0),
    limits=(20.0, 30.0, 10.0),
    hysteresis=(-2.0, 0.0, 2.0),
    values=(-1.0, -1.0, -1.0, 11.0),
):
    block = struct.pack(
        "<BBBBBBxxIiiI",
        index % 8,
        (3 * index) % 8,
        (5 * index) % 8,
        request_kind,
        wait_count,
        flags,
        recv_len,
        address,
        command_type,
        0x5EED0000 + index,
    )
    block += struct.pack("<bbbx", *disabled)
    block += struct.pack("<3f", *limits) + struct.pack("<3f", *hysteresis)
    block += struct.pack("<4d", *values)
    assert len(block) == CONTROL_BYTES
    return block


def write(target, name, data):
    path = os.path.join(HERE, "corpus", target, name)
    with open(path, "wb") as out:
        out.write(data)


def main():
    for target in ("codec_fuzz", "reply_fuzz"):
        shutil.rmtree(os.path.join(HERE, "corpus", target), ignore_errors=True)
        os.makedirs(os.path.join(HERE, "corpus", target))

    for index, (name, text) in enumerate(seeds()):
        data = text.encode("latin-1")
        write("codec_fuzz", name, data)
        start = data.find(b"~")
        address = (
            int(data[start + 1 : start + 5], 16)
            if start >= 0 and len(data) > start + 5
            else 0x2001
        )
        write("reply_fuzz", name, control(index, address) + data)

    # Frame descriptions as raw bytes for BuildFrame: the poll, the largest
    # INFO a frame holds, and one byte more than that.
    write(
        "codec_fuzz",
        "raw-poll",
        bytes([0x20, 0x01, 0x00, 0x02, 4, 0, 0, 0, 0]),
    )
    write(
        "codec_fuzz",
        "raw-largest",
        bytes([0x20, 0x01, 0x00, 0x02, 118]) + bytes(range(118)),
    )
    write(
        "codec_fuzz",
        "raw-too-long",
        bytes([0x20, 0x01, 0x00, 0x02, 119]) + bytes(range(119)),
    )
    write(
        "codec_fuzz",
        "float-bits",
        struct.pack(
            "<8I",
            0x42C80000,
            0x7FC00000,
            0x7F800001,
            0xFF800000,
            0x80000000,
            0x00000001,
            0x7F7FFFFF,
            0xFFFFFFFF,
        ),
    )

    # The worked reply under the other conditions of the decision.
    reply = (WORKED_REPLY + "\r").encode()
    cases = {
        "worked-reply-wait-5": dict(wait_count=5),
        "worked-reply-timeout": dict(wait_count=6),
        "worked-reply-timeout-255": dict(wait_count=255),
        "worked-reply-recv-len-4096": dict(flags=2, recv_len=4096),
        "worked-reply-recv-len-4097": dict(flags=2, recv_len=4097),
        "worked-reply-recv-len-max": dict(flags=2, recv_len=0xFFFFFFFF),
        "worked-reply-other-command": dict(flags=1, command_type=0x53),
        "worked-reply-no-request": dict(
            request_kind=3, flags=1, command_type=0x52
        ),
        "worked-reply-points-disabled": dict(disabled=(1, 1, 1)),
        "worked-reply-in-alarm": dict(values=(1.0, 1.0, 1.0, 30.0)),
        "worked-reply-in-band": dict(
            limits=(24.0, 25.0, 24.0),
            hysteresis=(-1.0, -1.0, 1.0),
            values=(1.0, 1.0, 0.0, 0.0),
        ),
        "worked-reply-address-above-16-bits": dict(),
    }
    for index, (name, kw) in enumerate(cases.items(), start=100):
        address = 0x12001 if name.endswith("above-16-bits") else 0x2001
        write("reply_fuzz", name, control(index, address, **kw) + reply)
    status_one = (STATUS_ONE + "\r").encode()
    write(
        "reply_fuzz",
        "status-one-earlier-nan",
        control(200, 0x2001, values=(-1.0, -1.0, -1.0, float("nan")))
        + status_one,
    )
    write(
        "reply_fuzz",
        "status-one-earlier-huge",
        control(201, 0x2001, values=(-1.0, -1.0, -1.0, 1e300)) + status_one,
    )

    # Another device's frames in the wait of the poll for 0x2001, whatever
    # their response code (a battery unit's, CID1 46 CID2 42; a code 42; a
    # reading), and one of the device's own without a reading.
    foreign = {
        "foreign-battery-unit": "~20024642E00202FD33",
        "foreign-response-42": "~2002004200000FD86",
        "foreign-reading": NEIGHBOUR,
        "own-response-04": frame("20010004600A0000000992"),
    }
    for index, (name, f) in enumerate(foreign.items(), start=300):
        assert sound(f), f
        write("reply_fuzz", name, control(index, 0x2001) + (f + "\r").encode())


if __name__ == "__main__":
    main()
