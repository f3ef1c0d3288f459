#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes the captures of the sigrok-test layout (run from anywhere), all
at 1 MHz, D0 the sensor's line (RX), D1 the unit's (TX):

- poll_reply_9600_8n1.vcd: a poll answered with a reading; a poll, another
  device's frame and the reply; a poll whose answer has a checksum in mixed
  case, then the same in lower case; a poll left unanswered until the
  timeout.
- frames_9600_8n1.vcd: every kind of frame and verdict, each after a poll
  of its own (two before the first poll), and noise.
- timing_9600_8n1.vcd: each timing rule one microsecond either side of its
  boundary: gaps inside a frame, the timeout and the tick of a link reset,
  the response and both ends driving around the poll's last stop bit, the
  echo's window of two bit times, a break.
- line_errors_9600_8e1.vcd: parity and framing errors inside and outside
  frames, on both lines, at 8E1.
- one_line_9600_8n1.vcd: both directions on D0 (lines=one).
- fine_9600_8n1_10mhz.vcd: times in tenths of a µs, at 10 MHz."""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.normpath(os.path.join(HERE, "..", "..", "..")))

from capture import RX, TX, Line  # noqa: E402


def frame(body):
    return "~%s%04X" % (
        body,
        (0x10000 - (sum(body.encode()) & 0xFFFF)) & 0xFFFF,
    )


def poll(address):
    return (frame("%04X0002800800000000" % address) + "\r").encode()


def reading(address, centi):
    return frame("%04X0002600A000000%04X" % (address, centi))


def length(info_chars):
    """LENGTH for a count of INFO characters: LCHKSUM over LENID's nibbles."""
    total = (
        (info_chars >> 8 & 0xF) + (info_chars >> 4 & 0xF) + (info_chars & 0xF)
    )
    return ((-total) & 0xF) << 12 | info_chars


BIT = 1_000_000 / 9600
# uart (libsigrokdecode 0.5.3) at 1 MHz, 9600 baud: a character runs from
# the falling edge of its start bit to its stop bit's sample point (the
# 990th sample after that edge) and half a bit on, 1043 samples; its stop
# bit is reported from 52 samples before that sample point.
CHAR_END = 1043
STOP_BIT_FROM = 938


def at(line, channel, start, data, **kw):
    """data on channel with its last character's start bit at sample start
    exactly (the characters before it back to back): returns the
    characters' (start, end)."""
    first = start - (len(data) - 1) * 10 * BIT
    chars = line.send(channel, first, data[:-1], **kw) if len(data) > 1 else []
    return chars + line.send(channel, start, data[-1:])


def frames_capture(path):
    """Every kind of frame, each after a poll for 0x2001 (the first two
    before any poll: judged against the address option)."""
    line = Line(1_000_000)
    good = reading(0x2001, 2450)
    t = line.send(RX, 1000, (good + "\r").encode())[-1][1]
    t = line.send(RX, t + 20000, (reading(0x2002, 2450) + "\r").encode())[-1][
        1
    ]
    replies = [
        (reading(0x2001, 2451) + "\r\n").encode(),
        # status 1: no reading; a second CR as the byte the driver drops
        (frame("20010002600A0100000992") + "\r\r").encode(),
        # status 2: a reading all the same
        (frame("20010002600A0200000992") + "\r").encode(),
        # the status alone, three INFO bytes, four, no INFO at all
        (frame("20010002E00200") + "\r").encode(),
        (frame("20010002C006000000") + "\r").encode(),
        (frame("20010002F00800000009") + "\r").encode(),
        (frame("200100020000") + "\r").encode(),
        # another response code
        (frame("200100040000") + "\r").encode(),
        # temperatures: the top of the raw range, one hundredth, zero
        (reading(0x2001, 0xFF38) + "\r").encode(),
        (reading(0x2001, 1) + "\r").encode(),
        (reading(0x2001, 0) + "\r").encode(),
        # lower-case digits in the body and the checksum
        (frame("20010002600a0000000992").lower() + "\r").encode(),
        # LENGTH: LCHKSUM wrong, LENID wrong, an odd INFO
        (frame("20010002700A0000000992") + "\r").encode(),
        (frame("20010002600C0000000992") + "\r").encode(),
        (frame("20010002500B00000009920") + "\r").encode(),
        # CHKSUM wrong; not a hexadecimal digit
        (good[:-4] + "FBB1\r").encode(),
        (good[:9] + "G" + good[10:] + "\r").encode(),
        # 16 characters and CR: the byte after it decides
        (good[:16] + "\r\n").encode(),
        # a start character before the CR, then the whole frame
        (good[:12] + good + "\r").encode(),
        # between SOI and EOI too few
        b"~2001\r",
        # long INFO, not a reading: its bytes cut in the text
        (
            frame(
                "20010004%04X" % length(160)
                + "".join("%02X" % i for i in range(80))
            )
            + "\r"
        ).encode(),
        # a poll's fields but LENGTH 7008: not the poll, a reading without
        # a temperature
        (frame("20010002700800000000") + "\r").encode(),
        # noise: a blank, a backslash, a tab, a quote, a byte above 0x7E
        b" \\\t\"\xa9x",
    ]
    for reply in replies:
        t = line.send(TX, t + 20000, poll(0x2001))[-1][1]
        t = line.send(RX, t + 3000, reply)[-1][1]
    # A reply after the accepted one, with three problems and the late one:
    # more problems than the verdict's text holds.
    t = line.send(TX, t + 20000, poll(0x2001))[-1][1]
    t = line.send(RX, t + 3000, (good + "\r").encode())[-1][1]
    t = line.send(
        RX, t + 3000, (frame("20010002600A000000099")[:-4] + "0000\r").encode()
    )[-1][1]
    # The unit's frames: another device's poll, a poll with a wrong
    # checksum (no wait starts), a reading, a frame of another command.
    t = line.send(TX, t + 20000, poll(0x2002))[-1][1]
    t = line.send(TX, t + 20000, poll(0x2001)[:-3] + b"00\r")[-1][1]
    t = line.send(RX, t + 3000, (good + "\r").encode())[-1][1]
    t = line.send(TX, t + 20000, (good + "\r").encode())[-1][1]
    t = line.send(TX, t + 20000, (frame("200100470000") + "\r").encode())[-1][
        1
    ]
    # The unit's poll with a LF after its CR: the unit's frames end at the
    # CR, the LF is noise on its line; the reply in time.
    t = line.send(TX, t + 20000, poll(0x2001) + b"\n")[-1][1]
    t = line.send(RX, t + 3000, (good + "\r").encode())[-1][1]
    # A long frame on the unit's line, its text cut, and a frame of 5
    # characters there.
    t = line.send(TX, t + 20000, b"~" + b"A" * 300 + b"\r")[-1][1]
    t = line.send(TX, t + 20000, b"~12\x7f\r")[-1][1]
    # Two replies back to back: the second's start character right after
    # the first's CR is no byte the driver drops.
    t = line.send(TX, t + 20000, poll(0x2001))[-1][1]
    t = line.send(RX, t + 3000, (good + "\r" + good + "\r").encode())[-1][1]
    # The poll, then the sensor's frame: 16 characters and CR, and the line
    # idle: the driver waits on.
    t = line.send(TX, t + 20000, poll(0x2001))[-1][1]
    line.send(RX, t + 3000, (good[:16] + "\r").encode())
    line.write(path)


def timing_capture(path):
    line = Line(1_000_000)
    good = (reading(0x2001, 2450) + "\r").encode()
    # Gaps before characters 2, 3, 5, 10 and 20, uart's measures: 0, 1,
    # 1999, 2001 and 2000 µs.
    p = line.send(TX, 1000, poll(0x2001))
    t = line.send(
        RX,
        p[-1][1] + 3000,
        good,
        gaps={2: 1, 3: 2, 5: 2001, 10: 2002, 20: 2002},
    )[-1][1]

    # The timeout, 1200 ms from the end of the poll's CR stop bit: answered
    # with its CR's stop bit from one sample before it, then from it.
    for late in (0, 1):
        p = line.send(TX, t + 20000, poll(0x2001))
        end = p[-1][0] + CHAR_END
        t = at(line, RX, end + 1_200_000 - STOP_BIT_FROM - 1 + late, good)[-1][
            1
        ]
    # Another device's frame that ends one sample before the first wait
    # tick (200 ms), then one that ends at it: the wait starts again in
    # tick 0 (1200 ms), then in tick 1 (1400 ms); no answer.
    other = (reading(0x2002, 1999) + "\r").encode()
    for late in (0, 1):
        p = line.send(TX, t + 20000, poll(0x2001))
        end = p[-1][0] + CHAR_END
        at(line, RX, end + 200_000 - CHAR_END - 1 + late, other)
        t = end + 1_500_000
    # The response around the poll's end: from one sample before it (both
    # ends drive for 1 µs), at it, one after it.
    for offset in (-1, 0, 1):
        p = line.send(TX, t + 20000, poll(0x2001))
        t = line.send(RX, p[-1][0] + CHAR_END + offset, good)[-1][1]
    # The sensor starts with the unit's CR: both start at the same sample.
    p = line.send(TX, t + 20000, poll(0x2001))
    t = line.send(RX, p[-1][0], good)[-1][1]
    # The poll echoed on the sensor's line from the same sample, 210 µs
    # after it (two bit times as uart gives them: 105 samples a bit), then
    # 211 µs after it, then a
    # frame that is the poll from 1 µs before it, then the sensor's reply
    # starting 100 µs after the start of the poll's CR; each followed by
    # the reply.
    for delay in (0, 210, 211, -1):
        p = line.send(TX, t + 20000, poll(0x2001))
        e = line.send(RX, p[0][0] + delay, poll(0x2001))
        t = line.send(RX, e[-1][1] + 3000, good)[-1][1]
    p = line.send(TX, t + 20000, poll(0x2001))
    t = line.send(RX, p[-1][0] + 100, good)[-1][1]
    # Two overlaps a reply apart: the sensor 3 ms into the poll's end, the
    # unit's next poll 1.5 ms before the sensor's second reply ends.
    p = line.send(TX, t + 20000, poll(0x2001))
    r = line.send(RX, p[-1][1] - 3000, good)
    r2 = line.send(
        RX, r[-1][1] + 50_000, (reading(0x2001, 2460) + "\r").encode()
    )
    t = line.send(TX, r2[-1][1] - 1500, poll(0x2001))[-1][1]
    # Another device's frame from 2 ms before the poll's end, then the
    # reply: one response, to the first.
    p = line.send(TX, t + 20000, poll(0x2001))
    o = line.send(RX, p[-1][1] - 2000, (reading(0x2002, 1999) + "\r").encode())
    t = line.send(RX, o[-1][1] + 5000, good)[-1][1]
    # The unit's next poll from the same sample as the sensor's character
    # 10 of a frame it sends late: uart gives the sensor's character first,
    # and the overlap is the sensor's. Each character of the two that has
    # the unit's value at the unit's time is taken for its echo, which
    # parts the overlap.
    r = line.send(RX, t + 20000, good)
    t = line.send(TX, r[10][0], poll(0x2001))[-1][1]
    # A break on the sensor's line: low for 3 ms, then the reply.
    line.levels[RX] += [(t + 3000, 0), (t + 6000, 1)]
    line.send(RX, t + 13000, good)
    line.write(path)


def line_errors_capture(path):
    """8E1: a framing error and a parity error outside a frame on each line,
    then inside the poll and inside the reply."""
    line = Line(1_000_000)
    t = line.send(RX, 1000, b"U", parity=True, low_stop={0})[-1][1]
    t = line.send(RX, t + 5000, b"U", parity=True, wrong_parity={0})[-1][1]
    # Two back to back, the second with the wrong parity: still outside.
    t = line.send(RX, t + 5000, b"UU", parity=True, wrong_parity={1})[-1][1]
    t = line.send(TX, t + 5000, b"U", parity=True, low_stop={0})[-1][1]
    t = line.send(TX, t + 5000, b"U", parity=True, wrong_parity={0})[-1][1]
    t = line.send(
        TX,
        t + 20000,
        poll(0x2001),
        parity=True,
        wrong_parity={3},
        low_stop={7},
        gaps={8: 300},
    )[-1][1]
    line.send(
        RX,
        t + 3000,
        (reading(0x2001, 2450) + "\r").encode(),
        parity=True,
        wrong_parity={12},
        low_stop={5},
        gaps={6: 300},
    )
    line.write(path)


def one_line_capture(path):
    """Both directions on D0, as a differential probe on A/B shows them:
    a poll and its reading; another device's poll and its answer; a poll
    with a gap in its answer; a poll left unanswered, then a reply after
    the timeout; a poll sent again 300 ms after the first, which had no
    answer: the second poll is no answer to the first."""
    line = Line(1_000_000)
    good = (reading(0x2001, 2450) + "\r").encode()
    t = line.send(RX, 1000, poll(0x2001))[-1][1]
    t = line.send(RX, t + 5000, (reading(0x2001, 2451) + "\r").encode())[-1][1]
    t = line.send(RX, t + 50_000, poll(0x2002))[-1][1]
    t = line.send(RX, t + 3000, (reading(0x2002, 1999) + "\r").encode())[-1][1]
    t = line.send(RX, t + 50_000, poll(0x2001))[-1][1]
    t = line.send(RX, t + 3000, good, gaps={12: 2500})[-1][1]
    t = line.send(RX, t + 50_000, poll(0x2001))[-1][1]
    t = line.send(RX, t + 1_300_000, good)[-1][1]
    t = line.send(RX, t + 50_000, poll(0x2001))[-1][1]
    t = line.send(RX, t + 300_000, poll(0x2001))[-1][1]
    t = line.send(RX, t + 3000, good)[-1][1]
    line.send(RX, t + 50_000, poll(0x2001))
    line.write(path)


def fine_capture(path):
    """At 10 MHz, a sample 0.1 µs: a poll answered 3000.6 µs after its
    end (uart's), with a gap of 2000.6 µs, both rounded up; another
    device's frame in the wait's second tick with a timeout of 100 ms (ticks
    of 16.67 ms), then no answer."""
    line = Line(10_000_000)
    good = (reading(0x2001, 2450) + "\r").encode()
    p = line.send(TX, 10_000, poll(0x2001))
    line.send(RX, p[-1][1] + 30_007, good, gaps={4: 20_006})
    p = line.send(TX, p[-1][1] + 500_000, poll(0x2001))
    line.send(
        RX,
        p[-1][1] + 333_333 - 291_667,
        (reading(0x2002, 1999) + "\r").encode(),
    )
    line.send(TX, p[-1][1] + 2_000_000, poll(0x2001))
    line.write(path, idle_after=200_000)


def main():
    one_line_capture(os.path.join(HERE, "one_line_9600_8n1.vcd"))
    fine_capture(os.path.join(HERE, "fine_9600_8n1_10mhz.vcd"))
    frames_capture(os.path.join(HERE, "frames_9600_8n1.vcd"))
    timing_capture(os.path.join(HERE, "timing_9600_8n1.vcd"))
    line_errors_capture(os.path.join(HERE, "line_errors_9600_8e1.vcd"))
    line = Line(1_000_000)
    t = line.send(TX, 1000, poll(0x2001))[-1][1]
    t = line.send(RX, t + 5000, (reading(0x2001, 2451) + "\r").encode())[-1][1]
    t = line.send(TX, t + 200_000, poll(0x2001))[-1][1]
    t = line.send(RX, t + 3000, (reading(0x2002, 1999) + "\r").encode())[-1][1]
    t = line.send(RX, t + 8000, (reading(0x2001, 2450) + "\r\n").encode())[-1][
        1
    ]
    t = line.send(TX, t + 200_000, poll(0x2001))[-1][1]
    good = reading(0x2001, 2450)
    t = line.send(RX, t + 4000, (good[:-4] + "FbB0\r").encode())[-1][1]
    t = line.send(RX, t + 20000, (good[:-4] + "fbb0\r").encode())[-1][1]
    t = line.send(TX, t + 200_000, poll(0x2001))[-1][1]
    line.send(TX, t + 1_400_000, poll(0x2001))
    line.write(os.path.join(HERE, "poll_reply_9600_8n1.vcd"))


if __name__ == "__main__":
    main()
