##
## This file is part of the temperature0225 project.
##
## Copyright (C) 2026 the temperature0225 authors
##
## SPDX-License-Identifier: MIT
##
## Permission is hereby granted, free of charge, to any person obtaining a
## copy of this software and associated documentation files (the
## "Software"), to deal in the Software without restriction, including
## without limitation the rights to use, copy, modify, merge, publish,
## distribute, sublicense, and/or sell copies of the Software, and to
## permit persons to whom the Software is furnished to do so, subject to
## the following conditions:
##
## The above copyright notice and this permission notice shall be included
## in all copies or substantial portions of the Software.
##
## THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND, EXPRESS
## OR IMPLIED, INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF
## MERCHANTABILITY, FITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT.
## IN NO EVENT SHALL THE AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY
## CLAIM, DAMAGES OR OTHER LIABILITY, WHETHER IN AN ACTION OF CONTRACT,
## TORT OR OTHERWISE, ARISING FROM, OUT OF OR IN CONNECTION WITH THE
## SOFTWARE OR THE USE OR OTHER DEALINGS IN THE SOFTWARE.
##

## The temperature sensor 0225's serial framing, stacked on 'uart'.
##
## Layers, one annotation row each: the line's characters become frames (a
## frame object is built per direction and closed by the framing's rule),
## frames become fields, fields become the driver's verdict; the timing
## and the warnings of the line beside them. No I/O of its own.
##

import sigrokdecode as srd
import struct

try:
    from .facts import (
        ADDRESS_POS,
        CHECKSUM_CHARS,
        EOI,
        HEADER_CHARS,
        MIN_FRAME_CHARS,
        POLL_CID1,
        POLL_CID2,
        POLL_INFO_BYTES,
        READING_CODE,
        RECV_CAPACITY,
        RESPONSE_POS,
        SOI,
        STATUS_INFO_BYTE,
        STATUS_NO_READING,
        TEMPERATURE_INFO_BYTE,
        TIMEOUT_WAITS,
        WAIT_TICK_MS,
    )
except ImportError as e:
    raise ImportError(
        'facts.py, which the build writes beside pd.py, is missing: use the '
        'decoder from <build>/tools/sigrok or from its installation'
    ) from e

# uart's rxtx: RX carries the sensor's answers to the unit, TX the unit's
# polls.
SENSOR = 0
UNIT = 1
SIDE = ('sensor', 'unit')

# The framing's and the host's facts (SOI to WAIT_TICK_MS above) come from
# facts.py, which the build writes from the C++ headers that are their home.
# The response code of a reading, as its two characters.
READING_CODE_TEXT = b'%02X' % READING_CODE
# The host's timeout: its wait ticks, in ms.
TIMEOUT_MS = TIMEOUT_WAITS * WAIT_TICK_MS

DRIVER_ANSWERS = {
    1: 'accepted',
    2: 'rejected',
    3: 'waits for more (incomplete)',
}
# The longest text of an annotation: a viewer shows the longest of its
# texts that fits, sigrok-cli the first; a frame or a list of problems is
# cut to it, saying how much is left out.
MAX_TEXT = 200
HEX_DIGITS = frozenset(b'0123456789abcdefABCDEF')

# A frame's classes, one set for each direction (the sensor's first),
# each set in rows of its own.
PER_SIDE_ANNOTATIONS = (
    ('poll', 'Poll'),
    ('reading', 'Reading'),
    ('other', 'Other frame'),
    ('noise', 'Noise'),
    ('soi', 'SOI'),
    ('address', 'Address word'),
    ('cid1', 'CID1'),
    ('cid2', 'CID2 or response code'),
    ('length', 'LENGTH'),
    ('info', 'INFO'),
    ('status', 'Status'),
    ('temperature', 'Temperature'),
    ('chksum', 'CHKSUM'),
    ('eoi', 'EOI'),
    ('sound', 'Sound'),
    ('incomplete', 'Incomplete'),
    ('failed', 'Failed'),
)
PER_SIDE = len(PER_SIDE_ANNOTATIONS)
(
    ANN_POLL,
    ANN_READING,
    ANN_OTHER,
    ANN_NOISE,
    ANN_SOI,
    ANN_ADDRESS,
    ANN_CID1,
    ANN_CID2,
    ANN_LENGTH,
    ANN_INFO,
    ANN_STATUS,
    ANN_TEMPERATURE,
    ANN_CHKSUM,
    ANN_EOI,
    ANN_SOUND,
    ANN_INCOMPLETE,
    ANN_FAILED,
) = range(PER_SIDE)
# The line's: after both sets.
(
    ANN_RESPONSE,
    ANN_GAP,
    ANN_COLLISION,
    ANN_TIMEOUT,
    ANN_FRAMING,
    ANN_PARITY,
    ANN_BREAK,
) = range(2 * PER_SIDE, 2 * PER_SIDE + 7)


def escape(data):
    '''The bytes as frame-tool writes and reads them: \\r \\n \\t \\\\ and
    \\xNN for the rest outside printable ASCII; a blank too, so that the
    text is one word.'''
    out = []
    for c in data:
        if c == 0x0D:
            out.append('\\r')
        elif c == 0x0A:
            out.append('\\n')
        elif c == 0x09:
            out.append('\\t')
        elif c == 0x5C:
            out.append('\\\\')
        elif 0x20 < c < 0x7F:
            out.append(chr(c))
        else:
            out.append('\\x%02X' % c)
    return ''.join(out)


def escape_within(data, room):
    '''escape(data), or as many of its bytes as fit in room characters
    with their count after them.'''
    text = escape(data)
    if len(text) <= room:
        return text
    tail = '... (%s)' % characters(len(data))
    out = []
    used = len(tail)
    for c in data:
        e = escape([c])
        if used + len(e) > room:
            break
        out.append(e)
        used += len(e)
    return ''.join(out) + tail


def joined_within(parts, room):
    '''The parts joined by '; ', as many as fit in room characters, then
    how many more there are (frame-tool decode lists every one).'''
    text = '; '.join(parts)
    if len(text) <= room:
        return text
    for n in range(len(parts) - 1, 0, -1):
        more = '%d more, frame-tool decode lists them' % (len(parts) - n)
        text = '; '.join(parts[:n] + [more])
        if len(text) <= room:
            return text
    # The first alone, cut.
    return parts[0][: max(room - 3, 0)] + '...'


def joined_bytes(values, room):
    '''The bytes in hex, a blank between them, as many as fit in room
    characters.'''
    text = ' '.join('%02X' % x for x in values)
    if len(text) <= room:
        return text
    keep = max((room - 4) // 3, 0)
    return ' '.join('%02X' % x for x in values[:keep]) + ' ...'


def characters(n):
    '''n characters, in words: 1 character, 2 characters.'''
    return '%d character%s' % (n, '' if n == 1 else 's')


def nibble(c):
    '''A hexadecimal digit's value; any other character counts 0, as in the
    codec.
    '''
    if 0x30 <= c <= 0x39:
        return c - 0x30
    if 0x41 <= c <= 0x46:
        return c - 0x41 + 10
    if 0x61 <= c <= 0x66:
        return c - 0x61 + 10
    return 0


def hex_value(chars):
    v = 0
    for c in chars:
        v = v << 4 | nibble(c)
    return v


def address_word(data):
    '''The address word of a frame, VER and ADR.'''
    return hex_value(data[ADDRESS_POS : ADDRESS_POS + 4])


def length_word(info_chars):
    '''LENGTH for a number of INFO characters: LENID in the low 12 bits,
    LCHKSUM over its three 4-bit groups in the top 4.'''
    lenid = info_chars & 0xFFF
    total = (lenid >> 8 & 0xF) + (lenid >> 4 & 0xF) + (lenid & 0xF)
    return ((-total) & 0xF) << 12 | lenid


def character_checksum(chars):
    '''CHKSUM: the 16-bit two's complement of the sum of the characters as
    received, whatever their case; four upper-case hexadecimal digits.'''
    return '%04X' % ((-sum(chars)) & 0xFFFF)


def checksum_accepted(received, expected):
    '''The driver takes CHKSUM in upper case, or with every letter in lower
    case; a mix of both it rejects.'''
    return received == expected or received == expected.lower()


def single(v):
    '''v rounded to IEEE 754 single precision.'''
    return struct.unpack('<f', struct.pack('<f', v))[0]


def shortest_float(f):
    '''The shortest plain decimals that read back as the same single
    precision value: 24.5, 653.36, 0.01.'''
    magnitude = abs(f)
    if magnitude == 0.0 or 1e-4 <= magnitude < 1e9:
        for decimals in range(13):
            text = '%.*f' % (decimals, f)
            if single(float(text)) == f:
                return text
    for precision in range(1, 10):
        text = '%.*g' % (precision, f)
        if single(float(text)) == f:
            return text
    return '%.9g' % f


class View:
    '''A frame taken apart and judged as the driver's reply path judges
    what the host received, with frame-tool decode's checks: the fields,
    the problems in their order, the reading.'''

    def __init__(self, data, polled):
        self.data = data
        self.has_soi = False
        self.has_eoi = False
        self.trailing_byte = False
        self.fields = False
        self.address = None
        self.cid1 = self.cid2 = self.length = self.expected_length = None
        self.info = []
        self.info_chars = 0
        self.body_from = 0
        self.checksum = self.expected_checksum = None
        self.checksum_ok = False
        self.mixed_case = False
        self.foreign = False
        self.poll = False
        self.problems = []
        self.reading = None  # (status, temperature text or None)
        self.reading_text = None  # what the driver takes from it, in words
        self.take_apart()
        self.judge(polled)

    def take_apart(self):
        d = self.data
        n = len(d)
        if n > RECV_CAPACITY:
            self.problems.append(
                '%d characters, longer than the %d of the driver\'s recv_buf'
                % (n, RECV_CAPACITY)
            )
            return
        self.has_soi = n > 0 and d[0] == SOI
        cr_last = n > 0 and d[-1] == EOI
        # As the driver: a CR before the last byte ends the frame, whatever
        # that byte is (LF, or a second CR).
        self.trailing_byte = n > 1 and d[-2] == EOI
        self.has_eoi = cr_last or self.trailing_byte
        # The driver's order: too short, then the start character, then the
        # end.
        if n < MIN_FRAME_CHARS:
            self.problems.append(
                'incomplete: %s, the driver waits for at least %d'
                % (characters(n), MIN_FRAME_CHARS)
            )
        if not self.has_soi:
            self.problems.append('no start character ~ in front')
        if not self.has_eoi:
            self.problems.append(
                'incomplete: no end character CR, the driver waits for more'
            )
        start = 1 if self.has_soi else 0
        end = n - (2 if self.trailing_byte else 1 if cr_last else 0)
        body = d[start:end] if end > start else b''
        self.body_from = start
        hexadecimal = True
        for i, c in enumerate(body):
            if c not in HEX_DIGITS:
                hexadecimal = False
                self.problems.append(
                    'character %d is not a hexadecimal digit: \'%s\''
                    % (start + i, escape([c]))
                )
                break
        if len(body) < HEADER_CHARS + CHECKSUM_CHARS:
            self.problems.append(
                '%s between SOI and EOI, at least %d needed'
                % (characters(len(body)), HEADER_CHARS + CHECKSUM_CHARS)
            )
            return
        if not hexadecimal:
            return
        self.fields = True
        self.address = hex_value(body[0:4])
        self.cid1 = hex_value(body[4:6])
        self.cid2 = hex_value(body[6:8])
        self.length = hex_value(body[8:12])
        info_chars = len(body) - HEADER_CHARS - CHECKSUM_CHARS
        self.info_chars = info_chars
        self.info = [
            hex_value(body[HEADER_CHARS + i : HEADER_CHARS + i + 2])
            for i in range(0, info_chars - 1, 2)
        ]
        if info_chars % 2:
            self.problems.append(
                'an odd number of INFO characters: %d' % info_chars
            )
        self.expected_length = length_word(info_chars)
        lenid, lchksum = self.length & 0xFFF, self.length >> 12
        if lenid != info_chars:
            self.problems.append(
                'LENGTH %04X: LENID %d, but INFO has %s'
                % (self.length, lenid, characters(info_chars))
            )
        elif self.length != self.expected_length:
            self.problems.append(
                'LENGTH %04X: LCHKSUM %X, expected %X for LENID %d'
                % (self.length, lchksum, self.expected_length >> 12, lenid)
            )
        summed = len(body) - CHECKSUM_CHARS
        self.expected_checksum = character_checksum(body[:summed])
        self.checksum = bytes(body[summed:]).decode('ascii')
        upper = any(c.isupper() for c in self.checksum)
        lower = any(c.islower() for c in self.checksum)
        self.mixed_case = upper and lower
        self.checksum_ok = checksum_accepted(
            self.checksum, self.expected_checksum
        )
        if not self.checksum_ok:
            why = 'CHKSUM %s, expected %s' % (
                self.checksum,
                self.expected_checksum,
            )
            if (
                self.mixed_case
                and self.checksum.upper() == self.expected_checksum
            ):
                why += (
                    ': the right digits, but upper and lower case mixed; the '
                    'driver accepts a checksum in '
                    'upper or in lower case, not in both'
                )
            self.problems.append(why)

    def judge(self, polled):
        if not (self.fields and self.checksum_ok):
            return
        # The poll: the bytes the driver sends for its address word, byte for
        # byte (upper case, CR last), as the C++ tools tell it
        # (FrameView::poll).
        self.poll = self.data == poll_frame(self.address)
        # The driver compares the address word before the response code: on
        # a bus another device's frame never answers this device's poll.
        if polled is not None and self.address != polled:
            self.foreign = True
            self.problems.append(
                'another device\'s frame: address word 0x%04X, the poll is '
                'for 0x%04X; the '
                'driver rejects it (2), whatever its response code, and the '
                'host waits on' % (self.address, polled)
            )
            self.reading_text = 'reading none: not the polled device\'s frame'
            return
        d = self.data
        if d[RESPONSE_POS : RESPONSE_POS + 2] != READING_CODE_TEXT:
            self.reading_text = 'reading none: response code %s' % escape(
                d[RESPONSE_POS : RESPONSE_POS + 2]
            )
            return
        # Fields are read only from characters inside INFO.
        if not self.info:
            self.reading_text = 'reading none: no status byte in INFO'
            return
        status = self.info[STATUS_INFO_BYTE]
        if status == STATUS_NO_READING:
            self.reading = (status, None)
            self.reading_text = (
                'reading status %d (no reading: the stored temperature keeps '
                'its value)' % status
            )
        elif len(self.info) < TEMPERATURE_INFO_BYTE + 2:
            self.reading = (status, None)
            self.reading_text = (
                'reading status %d (no temperature in INFO: the stored '
                'temperature keeps its '
                'value)' % status
            )
        else:
            raw = (
                self.info[TEMPERATURE_INFO_BYTE] << 8
                | self.info[TEMPERATURE_INFO_BYTE + 1]
            )
            # Hundredths, divided in single precision; the driver stores
            # that float widened to a double.
            celsius = shortest_float(single(raw / 100.0))
            self.reading = (status, celsius)
            self.reading_text = (
                'reading status %d, temperature %s °C (raw 0x%04X)'
                % (status, celsius, raw)
            )

    def sound(self):
        return not self.problems

    def incomplete(self):
        return bool(self.problems) and all(
            p.startswith('incomplete') for p in self.problems
        )


def poll_frame(address):
    '''The poll the driver sends for an address word, with its CR.'''
    body = '%04X%02X%02X%04X%s' % (
        address,
        POLL_CID1,
        POLL_CID2,
        length_word(2 * POLL_INFO_BYTES),
        '00' * POLL_INFO_BYTES,
    )
    return ('~%s%s\r' % (body, character_checksum(body.encode()))).encode()


def driver_answer(data, polled):
    '''What the reply path answers for recv_buf holding exactly data, after
    the poll for polled: 1 accepted, 2 rejected, 3 incomplete.'''
    n = len(data)
    if n > RECV_CAPACITY:
        return 2
    if n < MIN_FRAME_CHARS:
        return 3
    if data[0] != SOI:
        return 2
    trailing = data[n - 2] == EOI
    if data[n - 1] != EOI and not trailing:
        return 3
    if trailing:
        n -= 1
    between = data[1 : n - 1]
    # Nothing but hexadecimal digits between SOI and EOI: the checksum
    # cannot see a NUL, which a tty delivers for a break on the line.
    if any(c not in HEX_DIGITS for c in between):
        return 2
    received = bytes(between[-CHECKSUM_CHARS:]).decode('latin-1')
    if not checksum_accepted(
        received, character_checksum(between[:-CHECKSUM_CHARS])
    ):
        return 2
    if polled is not None and address_word(data) != polled:
        return 2
    return 1


class OptionError(Exception):
    '''An option value the decoder cannot work with: refused in start(), so
    that nothing is decoded with it.'''

    pass


class Character:
    '''One UART character: from the falling edge of its start bit to the end
    of its stop bit.'''

    def __init__(self, ss):
        self.ss = ss
        self.es = ss
        self.value = None
        self.errors = []
        self.echo = False  # the unit's character, come back on RO


# A direction's receiver, by its state: what the characters of that side
# are building, as the monitor's analyzer names its own states.
IDLE = 'idle'  # nothing open: the next character starts a frame or noise
NOISE = 'noise'  # a run of characters outside frames
FRAME = 'frame'  # a frame from its start character, before its CR
# A frame on the sensor's side ended in CR, its verdict hanging on whether
# one more byte follows (byte_after_counts).
HELD = 'held'
# A frame on the sensor's side closed at its CR: the next byte, unless it
# starts a frame, is the one the driver drops.
AFTER_EOI = 'after EOI'
# The states with a frame open.
IN_FRAME = (FRAME, HELD)


class Piece:
    '''The characters of a frame being built on one direction, from its
    start character, or of a run of noise outside frames. A frame is closed
    by its CR (on the sensor's side with the one byte the driver accepts
    after it), by a start character before its CR, by the characters of
    recv_buf, by the unit's next poll or by the timeout.'''

    def __init__(self, side, first, wait):
        self.side = side
        self.chars = [first]
        self.wait = wait  # the poll's wait it started in, if any
        # On one line: the wait whose response time this frame's start
        # gives, put once the frame is known not to be the unit's poll.
        self.response = None

    def data(self):
        return bytes(c.value for c in self.chars)


class Wait:
    '''The host's wait for the answer to one poll.'''

    def __init__(self, address, poll_end):
        self.address = address
        self.end = poll_end  # the end of the poll's CR stop bit
        # Wait ticks counted from the poll at the last link reset of the
        # driver's timeout rule (driver/host_interface.h).
        self.reset_ticks = 0
        self.answered = False
        self.first = True  # nothing has answered yet


class Decoder(srd.Decoder):
    api_version = 3
    id = 't0225'
    name = 'T0225'
    longname = 'Temperature sensor 0225'
    desc = (
        'ASCII-hex framed polls and readings of the temperature sensor 0225.'
    )
    license = 'mit'
    inputs = ['uart']
    # Annotations only: no Python output for a decoder stacked on this one.
    outputs = []
    tags = ['Embedded/industrial']
    options = (
        {
            'id': 'address',
            'desc': 'Device address word in hex (2001), or any',
            'default': 'any',
        },
        {
            'id': 'gap',
            'desc': 'Mark gaps inside a frame above (µs)',
            'default': 2000,
        },
        {
            'id': 'timeout',
            'desc': 'Poll timeout (ms): %d wait ticks of %d ms' % (
                TIMEOUT_WAITS,
                WAIT_TICK_MS,
            ),
            'default': TIMEOUT_MS,
        },
        {
            'id': 'lines',
            'desc': (
                'Lines probed: two (RX the sensor, TX the unit), or one '
                '(both directions, A/B)'
            ),
            'default': 'two',
            'values': ('two', 'one'),
        },
    )
    annotations = tuple(
        ('%s-%s' % (SIDE[side], name), '%s (%s)' % (desc, SIDE[side]))
        for side in (SENSOR, UNIT)
        for name, desc in PER_SIDE_ANNOTATIONS
    ) + (
        ('response', 'Response time'),
        ('gap', 'Gap'),
        ('collision', 'Both ends driving'),
        ('timeout', 'Timeout'),
        ('framing', 'Framing error'),
        ('parity', 'Parity error'),
        ('break', 'Break'),
    )
    # A row for each direction's frames, fields and verdicts: the unit's
    # and the sensor's overlap in time when both ends drive the pair.
    annotation_rows = tuple(
        (
            '%s-%s' % (SIDE[side], row),
            '%s %s' % (SIDE[side].capitalize(), row),
            tuple(c + PER_SIDE * side for c in classes),
        )
        for side in (SENSOR, UNIT)
        for row, classes in (
            ('frames', (ANN_POLL, ANN_READING, ANN_OTHER, ANN_NOISE)),
            ('fields', tuple(range(ANN_SOI, ANN_EOI + 1))),
            ('verdicts', (ANN_SOUND, ANN_INCOMPLETE, ANN_FAILED)),
        )
    ) + (
        (
            'timing',
            'Timing',
            (ANN_RESPONSE, ANN_GAP, ANN_COLLISION, ANN_TIMEOUT),
        ),
        ('warnings', 'Warnings', (ANN_FRAMING, ANN_PARITY, ANN_BREAK)),
    )

    def __init__(self):
        self.reset()

    def reset(self):
        self.samplerate = None
        self.bit = None
        self.pending = [None, None]  # the character in progress
        self.last = [None, None]  # the last character completed
        self.piece = [None, None]
        self.state = [IDLE, IDLE]
        self.wait = None
        self.polls = 0
        self.echoed = False  # the last poll's wait ended by its echo
        self.overlap = None  # [ss, es, side, other] of both ends driving
        # The sensor's character that echoes the unit's from the same
        # sample, held until the unit's is done.
        self.echo_held = None

    def start(self):
        self.out_ann = self.register(srd.OUTPUT_ANN)
        text = str(self.options['address']).strip().lower()
        if text in ('', 'any'):
            self.address = None
        else:
            try:
                self.address = int(
                    text[2:] if text.startswith('0x') else text, 16
                )
            except ValueError:
                self.address = -1
            if not 0 <= self.address <= 0xFFFF:
                raise OptionError(
                    'option address: %r is not an address word in hex, 0 '
                    'to FFFF (2001), or any'
                    % self.options['address']
                )
        if self.options['gap'] < 0:
            raise OptionError(
                'option gap: %s µs; a gap is 0 µs or more'
                % self.options['gap']
            )
        # A timeout of 0 would end every wait at the poll's CR.
        if self.options['timeout'] <= 0:
            raise OptionError(
                'option timeout: %s ms; the timeout is 1 ms or more (the '
                'driver\'s: %d)' % (self.options['timeout'], TIMEOUT_MS)
            )

        # One line carries both directions (a differential probe on A/B):
        # uart gives every character as RX, and a frame that is exactly the
        # poll the driver sends is the unit's.
        self.one_line = self.options['lines'] == 'one'

    def metadata(self, key, value):
        if key == srd.SRD_CONF_SAMPLERATE:
            self.samplerate = value

    # Samples and microseconds.

    def us(self, samples):
        return (
            int(round(samples * 1e6 / self.samplerate))
            if self.samplerate
            else samples
        )

    def samples(self, us):
        return (
            int(round(us * self.samplerate / 1e6)) if self.samplerate else us
        )

    def char_samples(self):
        return 10 * (self.bit or 1)

    def putann(self, ss, es, ann, texts, side=SENSOR):
        '''An annotation; one of a frame, a field or a verdict in the rows
        of side.'''
        if es < ss:
            ss, es = es, ss
        if ann < PER_SIDE:
            ann += PER_SIDE * side
        self.put(ss, es, self.out_ann, [ann, texts])

    # uart's packets.

    def decode(self, ss, es, data):
        ptype, rxtx, pdata = data
        self.check_timeout(ss)
        if ptype == 'STARTBIT':
            if self.bit is None:
                self.bit = es - ss
            self.release(1 - rxtx)
            self.pending[rxtx] = Character(ss)
        elif ptype == 'DATA':
            if self.pending[rxtx]:
                self.pending[rxtx].value = pdata[0]
        elif ptype == 'PARITY ERROR':
            if self.pending[rxtx]:
                self.pending[rxtx].errors.append(ANN_PARITY)
        elif ptype == 'INVALID STOPBIT':
            if self.pending[rxtx]:
                self.pending[rxtx].errors.append(ANN_FRAMING)
        elif ptype == 'FRAME':
            c = self.pending[rxtx]
            self.pending[rxtx] = None
            # An invalid start bit has no character: uart reports its FRAME
            # alone.
            if c is None or c.value is None:
                return
            c.ss, c.es = ss, es
            u = self.pending[UNIT]
            if (
                rxtx == SENSOR
                and u is not None
                and u.ss == ss
                and u.value == c.value
            ):
                # The unit's character echoed from the same sample (RE tied
                # low, the transceiver's delay below a sample): uart gives
                # it first, but it comes after the unit's, as an echo a
                # sample later does.
                self.echo_held = c
                return
            self.character(rxtx, c)
            if rxtx == UNIT and self.echo_held is not None:
                held, self.echo_held = self.echo_held, None
                self.character(SENSOR, held)
        elif ptype == 'IDLE':
            # One line idle: both ends no longer drive.
            self.put_overlap()
            self.release(rxtx)
        elif ptype == 'BREAK':
            self.putann(
                ss,
                es,
                ANN_BREAK,
                [
                    'break on the %s\'s line: low for a whole character or '
                    'longer'
                    % SIDE[rxtx],
                    'break',
                    'B',
                ],
            )

    def release(self, side):
        '''The line of side is idle, or the other side sends: a frame held
        after its CR, and a run of noise, are complete.'''
        state = self.state[side]
        if state == AFTER_EOI:
            self.state[side] = IDLE
        elif state == NOISE:
            self.close_noise(side)
        elif state == HELD:
            self.close_frame(side)

    def wait_limit(self, w):
        '''When the driver declares the timeout (its rule:
        driver/host_interface.h), the wait ticks run from the poll's end.'''
        tick = 1000 * self.options['timeout'] / TIMEOUT_WAITS
        return w.end + self.samples((w.reset_ticks + TIMEOUT_WAITS) * tick)

    def check_timeout(self, now):
        w = self.wait
        if w is None or w.answered:
            return
        limit = self.wait_limit(w)
        if now < limit:
            return
        if self.state[SENSOR] == FRAME and self.piece[SENSOR].wait is w:
            self.close_frame(SENSOR, 'the timeout')
        self.wait = None
        ms = round(self.us(limit - w.end) / 1000)
        self.putann(
            w.end,
            limit,
            ANN_TIMEOUT,
            [
                'timeout: no answer for 0x%04X in %d ms; the driver reports '
                'TIME_OUT and resets the line '
                'to 9600 8N1' % (w.address, ms),
                'timeout: no answer in %d ms' % ms,
                'timeout',
                'T',
            ],
        )

    # Characters to frames.

    def character(self, side, c):
        self.check_collision(side, c)
        self.last[side] = c
        for e in c.errors:
            self.warn(side, c, e)
        state = self.state[side]
        if state == AFTER_EOI:
            self.state[side] = IDLE
            if c.value != SOI:
                self.put_dropped(side, c)
                return
        elif state == HELD:
            if c.value != SOI:
                # The byte after CR, which the driver drops.
                self.piece[side].chars.append(c)
                self.close_frame(side)
                return
            self.close_frame(side)
        if c.value == SOI:
            if side == UNIT:
                self.next_poll(c)
            if self.state[side] == FRAME:
                self.close_frame(side, 'a start character ~')
            elif self.state[side] == NOISE:
                self.close_noise(side)
            self.piece[side] = Piece(
                side, c, self.wait if side == SENSOR else None
            )
            self.state[side] = FRAME
            self.answer_starts(side, c)
            return
        p = self.piece[side]
        if self.state[side] == IDLE:
            # Noise, or a break's NUL: the answer starts at its SOI, as
            # the monitor measures it.
            self.piece[side] = Piece(side, c, None)
            self.state[side] = NOISE
            return
        if self.state[side] == NOISE:
            p.chars.append(c)
            return
        self.check_gap(p.chars[-1], c)
        p.chars.append(c)
        if c.value == EOI:
            # The unit's frames end at their CR. On the sensor's side the
            # driver accepts one more byte after it and drops it: the frame
            # is judged at its CR, unless that byte would change the
            # driver's answer (a frame one character short of the
            # shortest, or one that fills recv_buf). A capture may end
            # right after the CR, and uart says nothing of its end.
            if side == UNIT or not self.byte_after_counts(p):
                self.close_frame(side)
                if side == SENSOR:
                    self.state[side] = AFTER_EOI
            else:
                self.state[side] = HELD
        elif len(p.chars) >= RECV_CAPACITY:
            self.close_frame(
                side, 'the %d characters of recv_buf' % RECV_CAPACITY
            )

    def byte_after_counts(self, p):
        '''Whether one byte after the CR changes what the driver answers for
        the frame p, or whether it is the poll: its value does not matter,
        the driver drops it.'''
        data = p.data()
        polled = self.polled(p)
        # The poll's bytes and one more are another frame than the poll, as
        # the monitor holds a frame on this side for the byte after its CR.
        if data == poll_frame(address_word(data)):
            return True
        return driver_answer(data, polled) != driver_answer(
            data + b'\n', polled
        )

    def polled(self, p):
        '''The address word the driver compares a frame of p's side with.'''
        if p.side == UNIT:
            return None
        if p.wait is not None:
            return p.wait.address
        return self.address

    def next_poll(self, c):
        '''The unit starts a frame: the wait for the last poll is over, and
        the sensor's frame still open is cut short.'''
        if self.state[SENSOR] == FRAME:
            self.close_frame(SENSOR, 'the unit\'s next frame')
        self.wait = None
        self.echoed = False

    def answer_starts(self, side, c):
        w = self.wait
        if side != SENSOR or w is None or not w.first:
            return
        w.first = False
        if self.one_line:
            # The unit's next poll starts as an answer would.
            self.piece[side].response = w
            return
        self.put_response(w, c.ss)

    def put_response(self, w, start):
        t = self.us(start - w.end)
        if t >= 0:
            texts = [
                'response %d µs: from the end of the poll\'s stop bit to the '
                'first start bit of the answer' % t,
                'response %d µs' % t,
                '%d µs' % t,
            ]
        else:
            texts = [
                'response %d µs: the answer starts %d µs before the poll\'s '
                'stop bit ended' % (t, -t),
                'response %d µs' % t,
                '%d µs' % t,
            ]
        self.putann(w.end, start, ANN_RESPONSE, texts)

    def check_gap(self, prev, c):
        gap = c.ss - prev.es
        if self.us(gap) > self.options['gap']:
            t = self.us(gap)
            self.putann(
                prev.es,
                c.ss,
                ANN_GAP,
                [
                    'gap %d µs inside the frame' % t,
                    'gap %d µs' % t,
                    'gap',
                    'G',
                ],
            )

    def is_echo(self, c):
        '''A character on the sensor's line that is the unit's, come back
        on RO within two bit times of it: an adapter whose receiver stays
        on, not a second end driving the pair.'''
        for u in (self.pending[UNIT], self.last[UNIT]):
            if (
                u is not None
                and u.value == c.value
                and 0 <= c.ss - u.ss <= 2 * (self.bit or 1)
            ):
                return True
        return False

    def check_collision(self, side, c):
        '''A character that starts before the other side's last stop bit
        ended: both ends drive the pair. One overlap, however many
        characters of each side it covers, is reported once.'''
        other = 1 - side
        if side == SENSOR:
            c.echo = self.is_echo(c)
            if c.echo:
                return
        busy = self.pending[other]
        if busy is not None and busy.ss <= c.ss:
            end = min(c.es, busy.ss + self.char_samples())
        else:
            o = self.last[other]
            if o is None or not o.ss <= c.ss < o.es or o.echo:
                if self.overlap is not None and c.ss >= self.overlap[1]:
                    self.put_overlap()
                return
            end = o.es
        run = self.overlap
        if run is not None and c.ss <= run[1]:
            run[1] = max(run[1], end)
            return
        self.put_overlap()
        self.overlap = [c.ss, end, side, other]

    def put_overlap(self):
        run = self.overlap
        if run is None:
            return
        self.overlap = None
        ss, es, side, other = run
        t = self.us(es - ss)
        self.putann(
            ss,
            max(es, ss + 1),
            ANN_COLLISION,
            [
                'both ends driving: the %s starts a character %d µs before '
                'the %s\'s stop bit ended' % (SIDE[side], t, SIDE[other]),
                'both ends driving: %d µs' % t,
                'collision',
                'C',
            ],
        )

    def warn(self, side, c, error):
        inside = self.state[side] in IN_FRAME
        where = 'inside a frame' if inside else 'outside a frame'
        if error == ANN_FRAMING:
            self.putann(
                c.ss,
                c.es,
                ANN_FRAMING,
                [
                    'framing error on the %s\'s line %s: stop bit low (a '
                    'wrong baud rate, or both ends '
                    'driving)' % (SIDE[side], where),
                    'framing error',
                    'FE',
                ],
            )
        else:
            self.putann(
                c.ss,
                c.es,
                ANN_PARITY,
                [
                    'parity error on the %s\'s line %s' % (SIDE[side], where),
                    'parity error',
                    'PE',
                ],
            )

    # Frames to fields and verdicts.

    def close_noise(self, side):
        p = self.piece[side]
        self.piece[side] = None
        self.state[side] = IDLE
        data = p.data()
        count = '%d byte%s' % (len(data), '' if len(data) == 1 else 's')
        head = 'noise from the %s, %s outside a frame ' % (SIDE[side], count)
        self.putann(
            p.chars[0].ss,
            p.chars[-1].es,
            ANN_NOISE,
            [
                head + escape_within(data, MAX_TEXT - len(head)),
                'noise, ' + count,
                'noise',
                'N',
            ],
            side,
        )

    def close_frame(self, side, cut=None):
        '''The frame open on side is complete: at its CR, or cut short (cut
        says by what) without one.'''
        p = self.piece[side]
        self.piece[side] = None
        self.state[side] = IDLE
        data = p.data()
        if (
            self.one_line
            and side == SENSOR
            and data == poll_frame(address_word(data))
        ):
            # On one line the unit's poll ends the wait for the last one.
            side = p.side = UNIT
            self.wait = None
            self.echoed = False
        elif p.response is not None:
            self.put_response(p.response, p.chars[0].ss)
        polled = self.polled(p)
        v = View(data, polled)
        if side == UNIT:
            # The unit's own frames are no answer: nothing is read from them.
            v.reading = v.reading_text = None
        v.late = side == SENSOR and p.wait is None and self.polls > 0
        if v.late:
            # A poll was seen, and its wait is over: the host reads no more.
            v.problems.append(
                'not the poll\'s answer: %s, the host never hands it to the '
                'driver'
                % (
                    'the echo ended the poll\'s wait'
                    if self.echoed
                    else 'no poll waits for it'
                )
            )
        elif side == SENSOR and v.poll and v.reading is not None:
            # An adapter whose receiver stays on hands the unit its own
            # poll: response code 02 and INFO 00000000, a status of 0.
            v.reading = None
            self.echoed = driver_answer(data, polled) == 1
            v.reading_text = (
                'reading status 0 stored: the unit\'s own poll echoed, which '
                'the driver reads as a reply without a reading, and the wait '
                'is over; drop echoes in the host'
                if self.echoed
                else 'reading none: the unit\'s own poll echoed'
            )
        self.put_fields(p, v)
        self.put_frame(p, v)
        self.put_verdict(p, v, polled, cut)
        # The poll is the driver's bytes: sound whenever it is the poll.
        if side == UNIT and v.poll:
            self.polls += 1
            self.wait = Wait(v.address, p.chars[-1].es)
            s = self.piece[SENSOR]
            if (
                self.state[SENSOR] in IN_FRAME
                and s.chars[0].ss >= p.chars[0].ss
            ):
                # The sensor began to answer before the poll had ended.
                s.wait = self.wait
                self.wait.first = False
                self.put_response(self.wait, s.chars[0].ss)
        elif side == SENSOR and p.wait is not None and p.wait is self.wait:
            if driver_answer(data, None) == 1:
                # The link reset, as the monitor's wait counts it.
                tick = self.samples(
                    1000 * self.options['timeout'] / TIMEOUT_WAITS
                )
                self.wait.reset_ticks = (
                    int((p.chars[-1].es - self.wait.end) // tick)
                    if tick > 0
                    else 0
                )
            if driver_answer(data, polled) == 1:
                self.wait.answered = True
                self.wait = None

    def span(self, p, first, last):
        return p.chars[first].ss, p.chars[last].es

    def field(self, p, first, last, ann, texts):
        if last < first or last >= len(p.chars):
            return
        ss, es = self.span(p, first, last)
        self.putann(ss, es, ann, texts, p.side)

    def put_fields(self, p, v):
        n = len(p.chars)
        if v.has_soi:
            self.field(p, 0, 0, ANN_SOI, ['SOI ~', 'SOI', 'S'])
        eoi = None
        if v.has_eoi:
            eoi = n - 2 if v.trailing_byte else n - 1
        if v.fields:
            b = v.body_from
            self.field(
                p,
                b,
                b + 3,
                ANN_ADDRESS,
                [
                    'address word 0x%04X (VER %02X, ADR %02X)'
                    % (v.address, v.address >> 8, v.address & 0xFF),
                    'address 0x%04X' % v.address,
                    '%04X' % v.address,
                ],
            )
            self.field(
                p,
                b + 4,
                b + 5,
                ANN_CID1,
                ['CID1 %02X' % v.cid1, '%02X' % v.cid1],
            )
            name = 'CID2' if p.side == UNIT else 'RTN'
            self.field(
                p,
                b + 6,
                b + 7,
                ANN_CID2,
                ['%s %02X' % (name, v.cid2), '%02X' % v.cid2],
            )
            ok = v.length == v.expected_length
            verdict = (
                'ok'
                if ok
                else 'MISMATCH, %04X expected for %d INFO characters'
                % (v.expected_length, v.info_chars)
            )
            self.field(
                p,
                b + 8,
                b + 11,
                ANN_LENGTH,
                [
                    'LENGTH %04X: LCHKSUM %X, LENID %d: %s'
                    % (v.length, v.length >> 12, v.length & 0xFFF, verdict),
                    'LENGTH %04X %s' % (v.length, 'ok' if ok else 'MISMATCH'),
                    'LENGTH',
                ],
            )
            self.put_info(p, v, b + HEADER_CHARS)
            c = b + HEADER_CHARS + v.info_chars
            if v.checksum_ok:
                texts = ['CHKSUM %s: ok' % v.checksum, 'CHKSUM ok', 'CHKSUM']
            elif v.mixed_case and v.checksum.upper() == v.expected_checksum:
                texts = [
                    'CHKSUM %s: upper and lower case mixed, rejected; %s '
                    'expected' % (v.checksum, v.expected_checksum),
                    'CHKSUM mixed case',
                    'CHKSUM',
                ]
            else:
                texts = [
                    'CHKSUM %s: MISMATCH, %s expected'
                    % (v.checksum, v.expected_checksum),
                    'CHKSUM MISMATCH',
                    'CHKSUM',
                ]
            self.field(p, c, c + 3, ANN_CHKSUM, texts)
        if eoi is not None:
            self.field(p, eoi, eoi, ANN_EOI, ['EOI \\r', 'EOI', 'E'])
            if v.trailing_byte:
                self.put_dropped(p.side, p.chars[-1])

    def put_dropped(self, side, c):
        '''The byte after a frame's CR, which the driver drops.'''
        self.putann(
            c.ss,
            c.es,
            ANN_EOI,
            [
                '%s after EOI: the driver drops this byte' % escape([c.value]),
                'dropped',
                'D',
            ],
            side,
        )

    def put_info(self, p, v, first):
        '''INFO, with a reading's status and temperature in fields of their
        own.'''
        if v.info_chars == 0:
            return
        last = first + v.info_chars - 1
        if v.reading is None:
            head = 'INFO %d bytes: ' % len(v.info)
            self.field(
                p,
                first,
                last,
                ANN_INFO,
                [
                    head + joined_bytes(v.info, MAX_TEXT - len(head)),
                    'INFO',
                    'I',
                ],
            )
            return
        status, celsius = v.reading
        self.field(
            p,
            first,
            first + 1,
            ANN_STATUS,
            ['status %d' % status, '%d' % status],
        )
        t = first + 2 * TEMPERATURE_INFO_BYTE
        if celsius is None:
            if last >= first + 2:
                self.field(
                    p,
                    first + 2,
                    last,
                    ANN_INFO,
                    ['INFO, not read', 'INFO', 'I'],
                )
            return
        self.field(
            p,
            first + 2,
            t - 1,
            ANN_INFO,
            [
                'INFO bytes %d-%d, not read'
                % (STATUS_INFO_BYTE + 1, TEMPERATURE_INFO_BYTE - 1),
                'INFO',
                'I',
            ],
        )
        self.field(
            p,
            t,
            t + 3,
            ANN_TEMPERATURE,
            ['temperature %s °C' % celsius, '%s °C' % celsius, celsius],
        )
        if last >= t + 4:
            self.field(
                p, t + 4, last, ANN_INFO, ['INFO, not read', 'INFO', 'I']
            )

    def put_frame(self, p, v):
        ss, es = p.chars[0].ss, p.chars[-1].es
        who = SIDE[p.side]
        if v.poll:
            ann = ANN_POLL
            what = 'poll for 0x%04X' % v.address
            if p.side == SENSOR:
                what += ' on the sensor\'s line'
            elif self.address is not None and v.address != self.address:
                what += ', another device'
            short = 'poll 0x%04X' % v.address
        elif v.reading is not None:
            ann = ANN_READING
            what = 'reading from 0x%04X' % v.address
            if p.side == UNIT:
                what += ' on the unit\'s line'
            short = 'reading 0x%04X' % v.address
        else:
            ann = ANN_OTHER
            if v.fields:
                what = 'frame from the %s, 0x%04X CID1 %02X %s %02X' % (
                    who,
                    v.address,
                    v.cid1,
                    'CID2' if p.side == UNIT else 'RTN',
                    v.cid2,
                )
            else:
                what = 'frame from the %s' % who
            short = 'frame'
        text = escape_within(v.data, MAX_TEXT - len(what) - 1)
        self.putann(
            ss,
            es,
            ann,
            ['%s %s' % (what, text), short, short.split()[0]],
            p.side,
        )

    def put_verdict(self, p, v, polled, cut):
        ss, es = p.chars[0].ss, p.chars[-1].es
        if v.sound():
            ann, prefix, short = ANN_SOUND, 'sound', 'sound'
        elif v.incomplete():
            ann, prefix, short = ANN_INCOMPLETE, '', 'incomplete'
        else:
            ann, prefix, short = ANN_FAILED, 'FAILED: ', 'FAILED'
        after = ' (cut short by %s)' % cut if cut else ''
        medium = short
        if p.side == SENSOR:
            answer = driver_answer(v.data, polled)
            accepted = not v.late and answer == 1
            # Another device's frame: its problem says what the driver
            # reads from it.
            if v.reading_text and not v.foreign:
                after += '; ' + v.reading_text
                if v.reading is not None and not accepted and not v.late:
                    after += ', not taken'
            if not v.sound() and accepted:
                after += '; the driver accepts it all the same'
            # The driver's own verdict, as frame-tool decode gives it; for a
            # frame the host keeps from it, what it would answer.
            after += '; the driver %s %d: %s' % (
                'would answer' if v.late else 'answers',
                answer,
                DRIVER_ANSWERS[answer],
            )
            medium += ', the driver %s %d' % (
                'would answer' if v.late else 'answers',
                answer,
            )
        problems = joined_within(
            v.problems, MAX_TEXT - len(prefix) - len(after)
        )
        self.putann(
            ss,
            es,
            ann,
            [prefix + problems + after, medium, short, short[0]],
            p.side,
        )
