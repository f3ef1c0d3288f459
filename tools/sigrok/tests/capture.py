# SPDX-License-Identifier: MIT
"""Logic captures of the unit's UART, written as VCD for sigrok-cli: two
channels, D0 the sensor's line to the unit (the unit's RX), D1 the unit's
line to the sensor (its TX), idle high, 8N1, bytes placed at chosen times.

    line = Line()                         # 1 MHz
    chars = line.send(TX, 1000, b"~2001...\\r")
    line.write("poll.vcd")
"""

RX = 0  # D0: the sensor's answers
TX = 1  # D1: the unit's polls
CHANNELS = ("D0", "D1")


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
            out.append(int(text[i + 2:i + 4], 16))
            i += 4
            continue
        out.append({"r": 13, "n": 10, "t": 9, "\\": 92}[e])
        i += 2
    return bytes(out)


class Line:
    def __init__(self, samplerate=1_000_000):
        self.samplerate = samplerate
        self.levels = [[], []]  # per channel: (sample, level) at each bit boundary
        self.end = 0

    def bit(self, baud):
        return self.samplerate / baud

    def send(self, channel, start, data, baud=9600, gaps=None, parity=False, wrong_parity=(), low_stop=()):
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
            out.write("$timescale %d ns $end\n$scope module uart $end\n" % period_ns)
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
