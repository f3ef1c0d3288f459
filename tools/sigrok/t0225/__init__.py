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
