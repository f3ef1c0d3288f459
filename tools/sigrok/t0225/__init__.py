# SPDX-License-Identifier: MIT
'''
The temperature sensor 0225's serial framing, stacked on the 'uart'
decoder: the unit's poll on TX, the sensor's answer on RX, at 9600 8N1.

  ~ 20 01 00 02 8008 00000000 FC2B \\r
  SOI VER ADR CID1 CID2/RTN LENGTH INFO CHKSUM EOI

Every byte after SOI is two hexadecimal characters. Each frame is judged as
the driver's reply path judges what the host received (and as
'frame-tool decode' prints it): sound, incomplete for want of its CR, or
failed and why. An answer from another address than the poll's is
rejected, whatever it carries. A reading (response code 02) shows its
status and the temperature as the driver stores it.

The timing row shows the response time from the end of the poll's stop bit
to the first start bit of the answer, gaps inside a frame, characters that
start while the other direction still sends (both ends driving the pair),
and a poll left without an answer for the driver's timeout.
'''

from .pd import Decoder
