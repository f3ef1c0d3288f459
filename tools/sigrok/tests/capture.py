# SPDX-License-Identifier: MIT
"""Logic captures of the unit's UART, written as VCD for sigrok-cli: two
channels, D0 the sensor's line to the unit (the unit's RX), D1 the unit's
line to the sensor (its TX), idle high, 8N1, bytes placed at chosen times.

    line = Line()                         # 1 MHz
    chars = line.send(TX, 1000, b"~2001...\\r")
    line.write("poll.vcd")
"""

import bisect
import os
import re
import subprocess

RX = 0  # D0: the sensor's answers
TX = 1  # D1: the unit's polls
CHANNELS = ("D0", "D1")

ROOT = os.path.normpath(
    os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..")
)


def add_decoders_argument(parser):
    """--decoders: the folder holding the decoder as the build lays it out,
    t0225/ with pd.py and the facts.py the build writes beside it."""
    parser.add_argument(
        "--decoders",
        default=os.environ.get("SIGROKDECODE_DIR")
        or os.path.join(ROOT, "build", "native", "tools", "sigrok"),
        help=(
            "the folder holding t0225/ as the build lays it out (default:"
            " SIGROKDECODE_DIR, else build/native/tools/sigrok)"
        ),
    )


def unescape(text):
    """frame-tool's escapes: \\r \\n \\t \\\\ \\xNN."""
    out = bytearray()
    i = 0
    while i < len(text):
        c = text[i]
        if c != "\\":
            out += c.encode("latin-1")
            i += 1
            continue
        e = text[i + 1]
        if e == "x":
            out.append(int(text[i + 2 : i + 4], 16))
            i += 4
            continue
        out.append({"r": 13, "n": 10, "t": 9, "\\": 92}[e])
        i += 2
    return bytes(out)


def escape(data):
    """The decoder's escapes of bytes: those of unescape, \\xNN for the
    rest outside printable ASCII, a blank included."""
    named = {13: "\\r", 10: "\\n", 9: "\\t", 92: "\\\\"}
    return "".join(
        named.get(c, chr(c) if 0x20 < c < 0x7F else "\\x%02X" % c)
        for c in data
    )


class Line:
    def __init__(self, samplerate=1_000_000):
        self.samplerate = samplerate
        self.levels = [
            [],
            [],
        ]  # per channel: (sample, level) at each bit boundary
        self.end = 0

    def bit(self, baud):
        return self.samplerate / baud

    def send(
        self,
        channel,
        start,
        data,
        baud=9600,
        gaps=None,
        parity=False,
        wrong_parity=(),
        low_stop=(),
    ):
        """Sends data on channel, its first start bit at sample start, the
        characters back to back unless gaps[i] (in samples) puts idle time in
        front of character i. With parity, an even parity bit follows the
        data bits (odd for the characters in wrong_parity); the characters in
        low_stop have their stop bit low. Returns (start, end) per character:
        the falling edge of its start bit and the end of its stop bit."""
        bit = self.bit(baud)
        chars = []
        t = start
        for i, byte in enumerate(data):
            if gaps and i in gaps:
                t += gaps[i]
            bits = [0] + [(byte >> k) & 1 for k in range(8)]
            if parity:
                bits.append((bin(byte).count("1") + (i in wrong_parity)) & 1)
            bits.append(0 if i in low_stop else 1)
            for k, level in enumerate(bits):
                self.levels[channel].append((int(round(t + k * bit)), level))
            end = int(round(t + len(bits) * bit))
            if i in low_stop:
                self.levels[channel].append((end, 1))
            chars.append((int(round(t)), end))
            self.end = max(self.end, end)
            t = t + len(bits) * bit
        return chars

    def write(self, path, idle_after=20000):
        """Writes the VCD, the lines idle for idle_after samples after the last
        stop bit so that uart reports the line idle."""
        end = self.end + idle_after
        changes = {}
        for ch in (RX, TX):
            level = 1
            for sample, v in sorted(self.levels[ch]):
                if v != level:
                    changes.setdefault(sample, []).append((ch, v))
                    level = v
        ids = ("!", '"')
        period_ns = 1_000_000_000 // self.samplerate
        with open(path, "w") as out:
            out.write(
                "$timescale %d ns $end\n$scope module uart $end\n" % period_ns
            )
            for ch in (RX, TX):
                out.write("$var wire 1 %s %s $end\n" % (ids[ch], CHANNELS[ch]))
            out.write("$upscope $end\n$enddefinitions $end\n#0\n1!\n1\"\n")
            for sample in sorted(changes):
                if sample == 0:
                    continue
                out.write("#%d\n" % sample)
                for ch, v in changes[sample]:
                    out.write("%d%s\n" % (v, ids[ch]))
            out.write("#%d\n1!\n1\"\n" % end)


class Ann:
    """One annotation: the row it is in (its description: "Sensor frames",
    uart's "RX"), its samples and its longest text."""

    def __init__(self, row, ss, es, text):
        self.row, self.ss, self.es, self.text = row, ss, es, text

    def __repr__(self):
        return "%d-%d %r" % (self.ss, self.es, self.text)


# sigrok-cli --protocol-decoder-jsontrace: a begin and an end event for each
# annotation, one after the other, the time in µs, the text as the decoder
# gave it (not escaped for JSON).
TRACE = re.compile(
    r'^\{"ph": "([BE])", "ts": ([0-9.]+), "pid": "[^"]*", "tid": "([^"]*)",'
    r' "name": "(.*)"\},?$'
)


def annotations(sigrok_cli, vcd, pd, shown, samplerate, env=None):
    """Runs sigrok-cli with the decoder stack pd on vcd and returns the
    annotations of the rows shown (sigrok-cli's -A form), each with its
    row, in the order the decoders put them. Raises AssertionError when
    sigrok-cli fails or says anything on stderr."""
    out = subprocess.run(
        [
            sigrok_cli,
            "-I",
            "vcd",
            "-i",
            vcd,
            "-P",
            pd,
            "-A",
            shown,
            "--protocol-decoder-jsontrace",
        ],
        env=env,
        capture_output=True,
        text=True,
        check=False,
    )
    if out.returncode != 0 or out.stderr:
        raise AssertionError(
            "sigrok-cli failed (%d): %s" % (out.returncode, out.stderr)
        )
    anns, begin = [], None
    for line in out.stdout.splitlines():
        m = TRACE.match(line)
        if not m:
            continue
        phase, us, row, text = m.groups()
        sample = int(round(float(us) * samplerate / 1_000_000))
        if phase == "B":
            begin = (row, sample, text)
        else:
            if begin is None or begin[0] != row or begin[2] != text:
                raise AssertionError(
                    "an end event without its begin: %r" % line
                )
            anns.append(Ann(row, begin[1], sample, text))
            begin = None
    return anns


# The byte after a frame's CR, in the frame's fields row.
DROPPED = re.compile(r" after EOI: the driver drops this byte$")


class Received:
    """The bytes of the decoder's frames as the host received them, from
    uart's characters in the same run (its rows "RX" and "TX")."""

    def __init__(self, anns):
        self.chars = {}
        for row in ("RX", "TX"):
            chars = sorted(
                (a for a in anns if a.row == row), key=lambda a: a.ss
            )
            self.chars[row] = (chars, [a.ss for a in chars])
        self.dropped = {}
        for a in anns:
            if DROPPED.search(a.text):
                self.dropped.setdefault(a.row, []).append(a)
        for row, dropped in self.dropped.items():
            dropped.sort(key=lambda a: a.ss)
            self.dropped[row] = (dropped, [a.ss for a in dropped])

    def of(self, frame, line_row, fields_row):
        """The characters of line_row within the frame annotation's span,
        and the byte after its CR that the decoder shows apart in
        fields_row, as dropped."""
        chars, starts = self.chars[line_row]
        first = bisect.bisect_left(starts, frame.ss)
        last = bisect.bisect_right(starts, frame.es)
        data = bytearray(
            int(a.text, 16) for a in chars[first:last] if a.es <= frame.es
        )
        if last < len(chars):
            after = chars[last]
            dropped, starts = self.dropped.get(fields_row, ([], []))
            i = bisect.bisect_right(starts, after.ss) - 1
            if (
                i >= 0
                and dropped[i].ss <= after.ss
                and after.es <= dropped[i].es
            ):
                data.append(int(after.text, 16))
        return bytes(data)


def frames(anns):
    """The decoder's frames in a run that shows uart's characters too:
    (frame annotation, its verdict's text, the bytes the host received)
    for each, noise left out. The bytes come from uart's characters, since
    a long frame's own text is cut."""
    received = Received(anns)
    verdicts = {
        (a.row.split()[0], a.ss, a.es): a.text
        for a in anns
        if a.row.endswith(" verdicts")
    }
    for a in anns:
        if not a.row.endswith(" frames") or a.text.startswith("noise"):
            continue
        side = a.row.split()[0]
        data = received.of(
            a, "RX" if side == "Sensor" else "TX", side + " fields"
        )
        yield a, verdicts[(side, a.ss, a.es)], data
