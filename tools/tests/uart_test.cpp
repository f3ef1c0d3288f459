// SPDX-License-Identifier: MIT
// sensor-sim's parts without a pty: what a host's UART at other line
// settings receives of the sensor's bytes (worked out bit by bit by hand for
// the short rows), the sensor's verdicts and replies, and the replies a
// capture scripts for --replay.
#include "tools/sensor_sim/uart.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "tools/common/capture.h"
#include "tools/common/frame_view.h"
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
      // At half the speed every sampling point falls on an edge of the
      // sender's bits: each reads the bit after the edge. The poll's '~2'
      // gives bits 2, 4, 6 and the stop of '~', then bits 0, 2, 4, 6 of
      // '2' (0x32): 1 1 1 1 0 0 1 0, 'O'.
      {"the poll at twice the speed: a sample on an edge reads the bit after it",
       "~20010002800800000000FC2B\r", 19200, 9600, "4F 4A 00 48 0C 88 08 08 08 08 00 8A FE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Hex(sensor::Received(c.sent, At(c.from), At(c.at))), c.received);
  }
}

// ------------------------------------------------------------ the sensor

const std::string kPoll = "~20010002800800000000FC2B\r";

// Only a sound poll, CID1 00 and CID2 02, for one of the addresses is
// answered; each refusal says why, in the words of the sensor's note,
// every problem of an unsound frame in turn.
TEST(SensorRequests, VerdictForEachRequest) {
  const std::vector<std::uint16_t> ours = {0x2001, 0xFFFF, 0x0000};
  struct Case {
    std::string frame;
    bool answer;
    std::uint16_t address;
    const char* why;
  };
  const Case cases[] = {
      {kPoll, true, 0x2001, ""},
      {"~20010002800800000000fc2b\r", true, 0x2001, ""},
      {"~FFFF0002800800000000FBD6\r", true, 0xFFFF, ""},
      {"~00000002800800000000FC2E\r", true, 0x0000, ""},
      {"~20020002800800000000FC2A\r", false, 0, "address word 0x2002 is not one of ours"},
      {"~20010102800800000000FC2A\r", false, 0, "CID1 01 CID2 02 is not the poll (00 02)"},
      {"~20010003800800000000FC2A\r", false, 0, "CID1 00 CID2 03 is not the poll (00 02)"},
      {"~20010042800800000000FC27\r", false, 0, "CID1 00 CID2 42 is not the poll (00 02)"},
      {"~20010002800800000000FC2C\r", false, 0, "CHKSUM FC2C, expected FC2B"},
      {"~20010002900800000000FC2A\r", false, 0, "LENGTH 9008: LCHKSUM 9, expected 8 for LENID 8"},
      {"~20010002900800000000FC2B\r", false, 0,
       "LENGTH 9008: LCHKSUM 9, expected 8 for LENID 8; CHKSUM FC2B, expected FC2A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(tools::Escape(c.frame));
    const sensor::Verdict v = sensor::CheckRequest(c.frame, ours);
    EXPECT_EQ(v.answer, c.answer);
    EXPECT_EQ(v.address, c.address);
    EXPECT_EQ(v.why, c.why);
  }
  const sensor::Verdict other = sensor::CheckRequest(kPoll, {0x2002});
  EXPECT_FALSE(other.answer);
  EXPECT_EQ(other.why, "address word 0x2001 is not one of ours");
}

// The reading frame for its address word, status byte and temperature in
// hundredths of a degree, big-endian, over the whole range of each.
TEST(SensorReplies, StatusAndTemperatureEncoding) {
  struct Case {
    std::uint16_t address;
    std::uint8_t status;
    std::uint16_t centi;
    const char* frame;
  };
  const Case cases[] = {
      {0x2001, 0x00, 2450, "~20010002600A0000000992FBB0\r"},
      {0x0000, 0xFF, 0, "~00000002600AFF00000000FB9B\r"},
      {0xFFFF, 0x81, 0xFFFF, "~FFFF0002600A810000FFFFFB0E\r"},
      {0x0102, 0x01, 0x0100, "~01020002600A0100000100FBC2\r"},
      {0xABCD, 0x80, 0x00FF, "~ABCD0002600A80000000FFFB49\r"},
      {0x2001, 0x7F, 0x8000, "~20010002600A7F00008000FB9F\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frame);
    sensor::Options o;
    o.addresses = {c.address};
    o.status = c.status;
    o.profile = {c.centi, c.centi, 0};
    sensor::Sensor s(o);
    for (int k = 0; k < 2; ++k) {
      const sensor::Reply r = s.Answer(kPoll, c.address);
      ASSERT_EQ(r.chunks.size(), 1u);
      EXPECT_EQ(tools::Escape(r.chunks[0].bytes), tools::Escape(c.frame));
      EXPECT_FALSE(r.chunks[0].pause_before);
      EXPECT_FALSE(r.chunks[0].echo);
      EXPECT_TRUE(r.faults.empty());
    }
  }
}

// Each fault's chunks compared whole, flags and all, also where faults
// meet: the checksum digit corrupted is the last one, '0' becomes '1' and
// anything else '0'; lower case sums the lower-case characters; the LF
// follows the CR, the noise goes first, the split cuts what goes on the
// line (noise and LF included) in two halves, the second after the pause;
// the echo is the request as it came, before the reply. A dropped reply
// still names every fault drawn.
TEST(SensorReplies, FaultChunksWhole) {
  using F = sensor::Fault;
  struct Case {
    const char* name;
    std::vector<F> faults;
    std::uint16_t centi;
    std::vector<sensor::Chunk> chunks;
    std::vector<std::string> names;
  };
  const std::string noise("\xFF\x00\x55", 3);
  const Case cases[] = {
      {"corrupt, last digit not 0",
       {sensor::kCorrupt},
       2451,
       {{"~20010002600A0000000993FBA0\r", false, false}},
       {"corrupt"}},
      {"corrupt, last digit 0",
       {sensor::kCorrupt},
       2450,
       {{"~20010002600A0000000992FBB1\r", false, false}},
       {"corrupt"}},
      {"lowercase",
       {sensor::kLowercase},
       2000,
       {{"~20010002600a00000007d0fb69\r", false, false}},
       {"lowercase"}},
      {"split",
       {sensor::kSplit},
       2450,
       {{"~20010002600A0", false, false}, {"000000992FBB0\r", true, false}},
       {"split"}},
      {"split with crlf: 29 bytes, 14 first",
       {sensor::kSplit, sensor::kCrlf},
       2450,
       {{"~20010002600A0", false, false}, {"000000992FBB0\r\n", true, false}},
       {"crlf", "split"}},
      {"echo",
       {sensor::kEcho},
       2450,
       {{kPoll, false, true}, {"~20010002600A0000000992FBB0\r", false, false}},
       {"echo"}},
      {"crlf and garbage",
       {sensor::kCrlf, sensor::kGarbage},
       2450,
       {{noise + "~20010002600A0000000992FBB0\r\n", false, false}},
       {"crlf", "garbage"}},
      {"all but drop",
       {sensor::kCorrupt, sensor::kLowercase, sensor::kCrlf, sensor::kSplit, sensor::kWrongAddress,
        sensor::kGarbage, sensor::kEcho},
       2450,
       {{kPoll, false, true}, {noise + "~20020002600a", false, false}, {"0000000992fb80\r\n", true, false}},
       {"corrupt", "lowercase", "crlf", "split", "wrong-address", "garbage", "echo"}},
      {"drop with all",
       {F(0), F(1), F(2), F(3), F(4), F(5), F(6), F(7)},
       2450,
       {},
       {"drop", "corrupt", "lowercase", "crlf", "split", "wrong-address", "garbage", "echo"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sensor::Options o;
    o.profile = {c.centi, c.centi, 0};
    for (const F f : c.faults) o.fault[static_cast<std::size_t>(f)] = 1.0;
    sensor::Sensor s(o);
    const sensor::Reply r = s.Answer(kPoll, 0x2001);
    ASSERT_EQ(r.chunks.size(), c.chunks.size());
    for (std::size_t i = 0; i < r.chunks.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(tools::Escape(r.chunks[i].bytes), tools::Escape(c.chunks[i].bytes));
      EXPECT_EQ(r.chunks[i].pause_before, c.chunks[i].pause_before);
      EXPECT_EQ(r.chunks[i].echo, c.chunks[i].echo);
    }
    EXPECT_EQ(r.faults, c.names);
  }
}

// A wrong address is the next address word up that is not one of the
// sensor's own, wrapping past FFFF.
TEST(SensorReplies, WrongAddressIsTheNextNotOurs) {
  struct Case {
    std::vector<std::uint16_t> ours;
    std::uint16_t polled;
    const char* frame;
  };
  const Case cases[] = {
      {{0x2001, 0x2002}, 0x2001, "~20030002600A0000000992FBAE\r"},
      {{0x2001, 0x2002}, 0x2002, "~20030002600A0000000992FBAE\r"},
      {{0xFFFF, 0x0000}, 0xFFFF, "~00010002600A0000000992FBB2\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frame);
    sensor::Options o;
    o.addresses = c.ours;
    o.fault[sensor::kWrongAddress] = 1.0;
    sensor::Sensor s(o);
    const sensor::Reply r = s.Answer(kPoll, c.polled);
    ASSERT_EQ(r.chunks.size(), 1u);
    EXPECT_EQ(tools::Escape(r.chunks[0].bytes), tools::Escape(c.frame));
  }
}

// The temperatures of successive replies, in whole degrees and hundredths.
std::string Temperatures(sensor::Sensor* s, const std::vector<std::uint16_t>& polled) {
  std::string out;
  for (const std::uint16_t a : polled) {
    const sensor::Reply r = s->Answer(kPoll, a);
    const tools::FrameView v = tools::ViewFrame(r.chunks.at(0).bytes, true);
    EXPECT_EQ(v.address_word, a);
    if (v.info.size() != 5) return out + "?";
    out += (out.empty() ? "" : " ") + std::to_string(v.info[3] << 8 | v.info[4]);
  }
  return out;
}

// A ramp runs from its first end toward the other by its step and turns
// where a step would pass an end: it reaches an end only when the step
// lands on it, and a step wider than the range holds to the ends. Every
// device keeps its own place on the ramp.
TEST(SensorReplies, RampPerDevice) {
  struct Case {
    const char* name;
    sensor::Profile profile;
    std::vector<std::uint16_t> polled;
    const char* temperatures;
  };
  const std::vector<std::uint16_t> one(8, 0x2001);
  const Case cases[] = {
      {"down", {2300, 2000, 100}, one, "2300 2200 2100 2000 2100 2200 2300 2200"},
      {"a step that does not land on the end",
       {2000, 2250, 100},
       one,
       "2000 2100 2200 2100 2000 2100 2200 2100"},
      {"a step wider than the range", {2000, 2050, 100}, one, "2000 2000 2050 2000 2050 2000 2050 2000"},
      {"constant", {2450, 2450, 0}, one, "2450 2450 2450 2450 2450 2450 2450 2450"},
      {"two devices",
       {2000, 2300, 100},
       {0x2001, 0x2001, 0x0001, 0x2001, 0x0001, 0x0001},
       "2000 2100 2000 2200 2100 2200"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sensor::Options o;
    o.addresses = {0x2001, 0x0001};
    o.profile = c.profile;
    sensor::Sensor s(o);
    EXPECT_EQ(Temperatures(&s, c.polled), c.temperatures);
  }
}

// Which replies a fault hits, by seed: one draw for every kind on every
// reply, so the replies dropped with a seed do not depend on the other
// kinds' fractions, and a fraction of 0 or 1 is never or always.
std::string Pattern(const sensor::Options& o, sensor::Fault kind) {
  sensor::Sensor s(o);
  std::string out;
  for (int i = 0; i < 24; ++i) {
    const sensor::Reply r = s.Answer(kPoll, 0x2001);
    const bool hit = std::find(r.faults.begin(), r.faults.end(),
                               sensor::kFaultNames[static_cast<std::size_t>(kind)]) != r.faults.end();
    out += hit ? 'x' : '.';
  }
  return out;
}

TEST(SensorReplies, FaultDrawsBySeed) {
  sensor::Options o;
  o.fault[sensor::kDrop] = 0.5;
  const std::string alone = Pattern(o, sensor::kDrop);
  EXPECT_EQ(alone, "..x.x.x....x..xxx..xx.xx");
  o.fault[sensor::kLowercase] = 0.5;
  o.fault[sensor::kEcho] = 1.0;
  EXPECT_EQ(Pattern(o, sensor::kDrop), alone);
  o.seed = 2;
  EXPECT_NE(Pattern(o, sensor::kDrop), alone);
  sensor::Options never;
  EXPECT_EQ(Pattern(never, sensor::kDrop), std::string(24, '.'));
  never.fault[sensor::kCorrupt] = 1.0;
  EXPECT_EQ(Pattern(never, sensor::kCorrupt), std::string(24, 'x'));
}

// ------------------------------------------------------------ --replay

// A reply's parts as "delay:bytes", one after the other.
std::string Parts(const tools::ScriptedReply& r) {
  std::string out;
  for (const tools::ScriptedReply::Part& p : r.parts)
    out += (out.empty() ? "" : " ") + std::to_string(p.after_us) + ":" + tools::Escape(p.bytes);
  return out;
}

// On a tap a reply is what the device's wire carried from the poll's last
// byte on (a byte 1 us before it is left out, one at it has delay 0) until
// the next poll's first byte (a byte 1 us before it is the reply's, one at
// it is not; between that poll's first and last byte, neither's), in parts
// by arrival; a poll's echo on the device's wire is a reply's bytes, not a
// poll.
TEST(ReplayScript, TapRepliesByTheirBoundaries) {
  const std::string p1 = tools::PollFrame(0x2001), p2 = tools::PollFrame(0x0005);
  tools::Capture c;
  c.chunks = {{1000, tools::Channel::kTx, p1.substr(0, 5)},
              {1099, tools::Channel::kRx, "a"},
              {1100, tools::Channel::kTx, p1.substr(5)},
              {1100, tools::Channel::kRx, "b"},
              {1101, tools::Channel::kRx, "cd"},
              {4999, tools::Channel::kRx, "e"},
              {5000, tools::Channel::kTx, p2.substr(0, 3)},
              {5000, tools::Channel::kRx, "f"},
              {5049, tools::Channel::kRx, "g"},
              {5050, tools::Channel::kTx, p2.substr(3)},
              {5050, tools::Channel::kRx, "h"},
              {6000, tools::Channel::kRx, p1}};
  const std::vector<tools::ScriptedReply> r = tools::RepliesOf(c);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].address_word, 0x2001);
  EXPECT_EQ(Parts(r[0]), "0:b 1:cd 3899:e");
  EXPECT_EQ(r[1].address_word, 0x0005);
  EXPECT_EQ(Parts(r[1]), "0:h 950:" + tools::Escape(p1));
}

// On a shared line a reply is what follows the poll's own bytes, up to
// the next poll's first byte, whatever its time; the polls' bytes are not
// a reply's. A capture without a poll scripts nothing.
TEST(ReplayScript, BusRepliesAfterThePollsOwnBytes) {
  const std::string p1 = tools::PollFrame(0x2001), p2 = tools::PollFrame(0x0005);
  tools::Capture c;
  c.chunks = {{100, tools::Channel::kBus, p1 + "xy"}, {150, tools::Channel::kBus, "z"},
              {300, tools::Channel::kBus, p2 + "w"},  {400, tools::Channel::kBus, "v"},
              {400, tools::Channel::kBus, p1},        {900, tools::Channel::kBus, ""}};
  const std::vector<tools::ScriptedReply> r = tools::RepliesOf(c);
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(Parts(r[0]), "0:xy 50:z");
  EXPECT_EQ(r[1].address_word, 0x0005);
  EXPECT_EQ(Parts(r[1]), "0:w 100:v");
  EXPECT_EQ(r[2].address_word, 0x2001);
  EXPECT_EQ(Parts(r[2]), "");
  tools::Capture none;
  none.chunks = {{100, tools::Channel::kRx, oracle::Reading(0x2001, 0, 2450)}};
  EXPECT_TRUE(tools::RepliesOf(none).empty());
}

}  // namespace
