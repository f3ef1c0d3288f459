// SPDX-License-Identifier: MIT
// sensor-sim's parts without a pty: what a host's UART at other line
// settings receives of the sensor's bytes (worked out bit by bit by hand for
// the short rows), the sensor's verdicts and replies, and the replies a
// capture scripts for --replay.
#include "tools/sensor_sim/uart.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "tools/common/capture.h"
#include "tools/common/text.h"
#include "tools/sensor_sim/replay.h"
#include "tools/sensor_sim/sensor.h"

namespace {

tools::LineSettings At(unsigned baud, int data_bits = 8, tools::Parity parity = tools::Parity::kNone,
                       int stop_bits = 1) {
  tools::LineSettings s;
  s.baud = baud;
  s.data_bits = data_bits;
  s.parity = parity;
  s.stop_bits = stop_bits;
  return s;
}

// "8E1" and the like, for the tables.
tools::LineSettings Frame(unsigned baud, const char* frame) {
  const tools::Parity parity = frame[1] == 'E'   ? tools::Parity::kEven
                               : frame[1] == 'O' ? tools::Parity::kOdd
                                                 : tools::Parity::kNone;
  return At(baud, frame[0] - '0', parity, frame[2] - '0');
}

// Bytes as hex pairs, one space apart: what a logic analyser shows.
std::string Hex(const std::string& bytes) {
  std::string out;
  for (const char c : bytes) {
    char b[4];
    std::snprintf(b, sizeof b, "%02X", static_cast<unsigned char>(c));
    out += (out.empty() ? "" : " ") + std::string(b);
  }
  return out;
}

TEST(Uart, WhatTheHostReceivesAtOtherSettings) {
  using tools::Parity;
  const std::string reply = oracle::Reading(0x2001, 0, 2450);
  struct Case {
    const char* name;
    std::string sent;
    tools::LineSettings sensor, host;
    std::string received;
  };
  const Case cases[] = {
      {"the same settings: unchanged", reply, At(9600), At(9600), reply},
      // '~' is 0x7E: start 0, bits 0 1 1 1 1 1 1 0, stop 1. At twice the
      // speed each sent bit is sampled twice: start, then 0 0 0 1 1 1 1 1
      // (0xF8), a stop in the sender's bit 4; its bit 7 starts another
      // character, 0 then high: 0xFE.
      {"twice the speed: one byte becomes two", "~", At(9600), At(19200), "\xF8\xFE"},
      // At half the speed a sampled bit is every second sent one: of "~~"
      // the host reads bits 2, 4, 6, the stop, then the second byte's 0, 2,
      // 4, 6: 1 1 1 1 0 1 1 1 (0xEF), its stop in the second's stop bit.
      {"half the speed: two bytes become one", "~~", At(19200), At(9600), "\xEF"},
      // Seven data bits and a parity bit cover the eight data bits of an
      // 8N1 byte: 7-bit ASCII comes through.
      {"7E1 reads ASCII sent 8N1", reply, At(9600), At(9600, 7, Parity::kEven), reply},
      // One bit longer a character: the parity bit is read in the sender's
      // stop bit, the stop bit in the next start bit, a framing error (NUL).
      // The next falling edge is the second byte's bit 7 (slot 18): start,
      // then slots 19 to 26, parity 27, and the stop in slot 28, the third
      // byte's bit 7, low again: two NULs for three bytes.
      {"8E1 against 8N1", "~~~", At(9600), At(9600, 8, Parity::kEven), std::string("\0\0", 2)},
      // The receiver checks the first stop bit only.
      {"two stop bits against one", reply, At(9600), At(9600, 8, Parity::kNone, 2), reply},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tools::Escape(sensor::Received(c.sent, c.sensor, c.host)), tools::Escape(c.received));
  }
}

// At a wrong baud rate no frame survives: what arrives has no end
// character where the reply had it, and is not the reply.
TEST(Uart, NoFrameSurvivesAWrongBaudRate) {
  const std::string reply = oracle::Reading(0x2001, 0, 2450);
  for (const unsigned host_baud : {1200u, 2400u, 4800u, 19200u, 38400u, 115200u}) {
    SCOPED_TRACE(host_baud);
    const std::string got = sensor::Received(reply, At(9600), At(host_baud));
    EXPECT_NE(got, reply);
    EXPECT_EQ(got.find(reply), std::string::npos);
  }
}

// The same frame is the same speed, data bits, parity and stop bits: any
// one of them different is another frame.
TEST(Uart, SameFrameComparesEveryField) {
  const tools::LineSettings own = At(9600);
  EXPECT_TRUE(sensor::SameFrame(own, At(9600)));
  const tools::LineSettings others[] = {At(19200),
                                        At(9601),
                                        At(9600, 7),
                                        At(9600, 8, tools::Parity::kEven),
                                        At(9600, 8, tools::Parity::kOdd),
                                        At(9600, 8, tools::Parity::kNone, 2)};
  for (const tools::LineSettings& other : others) {
    SCOPED_TRACE(tools::Describe(other));
    EXPECT_FALSE(sensor::SameFrame(own, other));
    EXPECT_FALSE(sensor::SameFrame(other, own));
  }
  EXPECT_FALSE(sensor::SameFrame(At(9600, 8, tools::Parity::kEven), At(9600, 8, tools::Parity::kOdd)));
}

// A speed of 0 on either side is a line nobody paces: the bytes pass as
// they are, whatever the frames.
TEST(Uart, UnpacedLinePassesBytesAsTheyAre) {
  const std::string reply = oracle::Reading(0x2001, 0, 2450);
  EXPECT_EQ(sensor::Received(reply, At(0), Frame(9600, "7E2")), reply);
  EXPECT_EQ(sensor::Received(reply, Frame(9600, "7E2"), At(0)), reply);
  EXPECT_EQ(sensor::Received(reply, Frame(19200, "8O1"), Frame(19200, "8O1")), reply);
  EXPECT_EQ(sensor::Received("", At(9600), At(19200)), "");
}

// The parity bit a sender puts after its data bits, as an 8N1 receiver at
// the same speed reads it: a 7-bit sender's parity (or, with none, its
// stop bit) is the receiver's bit 7; an 8-bit sender's parity bit is where
// the receiver wants its stop bit, so a 0 there is a framing error (NUL).
// Even parity makes the count of ones even, odd makes it odd, over the data
// bits sent only (0xFF sent with 7 data bits has seven ones). Each byte is
// sent alone.
TEST(Uart, ParityBitAsSent) {
  const std::string bytes("\x00\x01\x03\x7E\x7F\x80\xFF", 7);
  struct Case {
    const char* sender;
    const char* received;  // of each byte alone; "--" nothing
  };
  const Case cases[] = {
      {"7N1", "80 81 83 FE FF 80 FF"}, {"7N2", "80 81 83 FE FF 80 FF"}, {"7E1", "00 81 03 7E FF 00 FF"},
      {"7E2", "00 81 03 7E FF 00 FF"}, {"7O1", "80 01 83 FE 7F 80 7F"}, {"7O2", "80 01 83 FE 7F 80 7F"},
      {"8E1", "00 01 00 00 7F 80 00"}, {"8E2", "00 01 00 00 7F 80 00"}, {"8O1", "00 00 03 7E 00 00 FF"},
      {"8O2", "00 00 03 7E 00 00 FF"}, {"8N2", "00 01 03 7E 7F 80 FF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sender);
    std::string got;
    for (const char b : bytes) {
      const std::string r = sensor::Received(std::string(1, b), Frame(9600, c.sender), At(9600));
      got += (got.empty() ? "" : " ") + (r.empty() ? std::string("--") : Hex(r));
    }
    EXPECT_EQ(got, c.received);
  }
}

// "~2", 0x80, CR sent back to back at 8N1 and read at the same speed in
// every frame: 8 data bits and a parity bit want their stop bit in the next
// start bit (NUL) until a byte is followed by idle line; 7 data bits and a
// parity bit cover the byte and lose only its bit 7 (0x80 reads 00, a
// sound frame); 7N1 and 6 bits with parity want the stop in bit 7 (NUL but
// for 0x80, whose low bits are 0). Fewer data bits without parity: the low
// bits, the stop in a data bit. Parity is never checked (7O1 reads what
// 7E1 reads) and only the first stop bit is (N1 and N2 read alike).
TEST(Uart, ReceiverFrameAgainstAnEightN1Sender) {
  const std::string sent("~2\x80\r", 4);
  struct Case {
    const char* receiver;
    const char* received;
  };
  const Case cases[] = {
      {"5N1", "1E 00 00 00"}, {"5N2", "1E 00 00 00"}, {"5E1", "1E 09 00 00"}, {"5E2", "1E 09 00 00"},
      {"5O1", "1E 09 00 00"}, {"5O2", "1E 09 00 00"}, {"6N1", "3E 09 00 00"}, {"6N2", "3E 09 00 00"},
      {"6E1", "00 00 00 00"}, {"6E2", "00 00 00 00"}, {"6O1", "00 00 00 00"}, {"6O2", "00 00 00 00"},
      {"7N1", "00 00 00 00"}, {"7N2", "00 00 00 00"}, {"7E1", "7E 32 00 0D"}, {"7E2", "7E 32 00 0D"},
      {"7O1", "7E 32 00 0D"}, {"7O2", "7E 32 00 0D"}, {"8N1", "7E 32 80 0D"}, {"8N2", "7E 32 80 0D"},
      {"8E1", "00 00 0D"},    {"8E2", "00 00 0D"},    {"8O1", "00 00 0D"},    {"8O2", "00 00 0D"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.receiver);
    EXPECT_EQ(Hex(sensor::Received(sent, At(9600), Frame(9600, c.receiver))), c.received);
  }
}

// The same bytes sent in other frames and read at 8N1: a second stop bit
// is idle line, which the receiver does not mind; a parity bit of 0 is a
// framing error, of 1 a stop bit, and the receiver's next start is then
// the sender's stop; 7 or fewer data bits put the parity or stop bit and
// the next start into the receiver's data bits.
TEST(Uart, SenderFrameAgainstAnEightN1Receiver) {
  const std::string sent("~2\x80\r", 4);
  struct Case {
    const char* sender;
    const char* received;
  };
  const Case cases[] = {
      {"8N2", "7E 32 80 0D"}, {"8E1", "00 32 80 0D"}, {"8E2", "00 32 80 0D"}, {"8O1", "7E 00 00 00"},
      {"7E1", "7E B2 00 8D"}, {"7N1", "00 00 8D"},    {"5N1", "3E 00 ED"},    {"6O2", "BE B2 C0 8D"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sender);
    EXPECT_EQ(Hex(sensor::Received(sent, Frame(9600, c.sender), At(9600))), c.received);
  }
}

// How far a receiver's speed may be off and still read a whole reply sent
// back to back: its stop bit sample, 9.5 of its bit times after the start
// edge (10.5 with a parity bit), must fall in the sender's stop bit. From
// 9600 8N1 that is above 9120 baud and up to 10133 (a 7E1 receiver takes
// its parity bit where 8N1 takes bit 7: the same edges); a sender's second
// stop bit lets a slow receiver go on until its last data bit, sampled at
// 8.5 bit times, leaves the sender's bit 7: above 9066 baud. Each edge is
// pinned by a speed either side, and the bytes read past it whole.
TEST(Uart, SpeedEdgesOfAWholeReply) {
  const std::string reply = oracle::Reading(0x2001, 0, 2450);
  const char* const kWhole = "whole";
  struct Case {
    const char* sender;
    unsigned baud;
    const char* receiver;
    const char* received;
  };
  const Case cases[] = {
      {"8N1", 9121, "8N1", kWhole},
      {"8N1", 9119, "8N1", "00 00 00 00 00 00 26 00 00 00 00 00 00 00 00 00 26 00 00 00 C3"},
      {"8N1", 10133, "8N1", kWhole},
      {"8N1", 10134, "8N1",
       "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
      {"8N2", 9067, "8N1", kWhole},
      {"8N2", 9066, "8N1",
       "FE B2 B0 B0 B1 B0 B0 B0 B2 B6 B0 B0 C1 B0 B0 B0 B0 B0 B0 B0 B9 B9 B2 C6 C2 C2 B0 8D"},
      {"8N2", 10133, "8N1", kWhole},
      {"8N2", 10134, "8N1",
       "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
      {"8E1", 9164, "8E1", kWhole},
      {"8E1", 9163, "8E1", "00 00 00 00 00 00 66 00 00 00 00 00 00 00 00 00 66 00 00 00 C3"},
      {"8E1", 10079, "8E1", kWhole},
      {"8E1", 10081, "8E1",
       "00 32 00 00 31 00 00 00 32 00 00 00 00 00 00 00 00 00 00 00 00 00 32 46 00 00 00 0D"},
      {"8N1", 9121, "7E1", kWhole},
      {"8N1", 9119, "7E1", "00 00 00 00 00 00 26 00 00 00 00 00 00 00 00 00 26 00 00 00 43"},
      {"8N1", 10133, "7E1", kWhole},
      {"8N1", 10134, "7E1",
       "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.sender) + " at 9600 read at " + std::to_string(c.baud) + " " + c.receiver);
    const std::string got = sensor::Received(reply, Frame(9600, c.sender), Frame(c.baud, c.receiver));
    EXPECT_EQ(got == reply ? kWhole : Hex(got), std::string(c.received));
  }
}

// Far off the speed: a start bit shorter than half the receiver's bit is a
// false start (nothing read, the receiver waits for the next falling edge);
// a long low, a NUL at half the receiver's speed or two back to back, is
// read as one NUL with a framing error (a break, as a raw tty delivers it);
// at a fraction of the speed a byte's bits are the sender's bits, or idle
// line, at the receiver's sampling points.
TEST(Uart, FalseStartsAndBreaks) {
  struct Case {
    const char* name;
    std::string sent;
    unsigned from, at;
    const char* received;
  };
  const std::string reply = oracle::Reading(0x2001, 0, 2450);
  const Case cases[] = {
      {"a start bit of a quarter of a bit", "\xFF", 38400, 9000, ""},
      {"a quarter-bit start, then a wait", "\xFF", 38400, 7000, ""},
      {"two low slots, still under half a bit", "\xFE", 38400, 9000, ""},
      {"'~' and CR at twelve times the speed", "~\r", 115200, 9000, ""},
      {"a NUL read at twice its speed: a break", std::string(1, '\0'), 9600, 19200, "00"},
      {"two NULs read slower: one break", std::string(2, '\0'), 9600, 7000, "00"},
      {"a NUL read at about half its speed", std::string(1, '\0'), 9600, 5000, "F0"},
      {"'~' at 12 times the speed: two characters", "~", 9600, 115200, "00 00"},
      {"the reply's first six bytes, faster", reply.substr(0, 6), 9600, 14000, "FC 00 00 00 00 00 FC"},
      {"the reply's first six bytes, slower", reply.substr(0, 6), 14400, 9600, "00 00 00 FF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Hex(sensor::Received(c.sent, At(c.from), At(c.at))), c.received);
  }
}

}  // namespace
