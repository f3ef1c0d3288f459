// SPDX-License-Identifier: MIT
// frame-tool on the captured frames of the protocol and on damaged copies.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "process.h"

namespace {

using e2e::Command;
using e2e::Outcome;

constexpr e2e::Millis kRunLimit{60000};

Outcome Tool(const std::vector<std::string>& args, const std::string& input = {}) {
  return e2e::Run(Command(T0225_FRAME_TOOL, args), kRunLimit, input);
}

using oracle::Frame;

// Control characters as frame-tool writes them.
std::string Escape(const std::string& s) {
  std::string out;
  for (char ch : s) out += ch == '\r' ? std::string("\\r") : std::string(1, ch);
  return out;
}

struct Captured {
  const char* frame;                // without its CR
  std::vector<std::string> encode;  // frame-tool encode arguments that give it
  const char* adr_line;
  const char* length_line;
};

// Frames captured on the line, with the fields they are made of.
const std::vector<Captured> kCaptured = {
    {"~20014642E00201FD35", {"2001", "46", "42", "01"}, "address word 0x2001", "LENGTH    E002"},
    {"~200146900000FDAA", {"2001", "46", "90"}, "address word 0x2001", "LENGTH    0000"},
    {"~21012A500000FDA4", {"2101", "2A", "50"}, "address word 0x2101", "LENGTH    0000"},
    {"~25004600C0040064FCCE", {"0x2500", "46", "00", "0064"}, "address word 0x2500", "LENGTH    C004"},
    {"~2002464FC0048520FCB2", {"2002", "46", "4F", "8520"}, "address word 0x2002", "LENGTH    C004"},
    {"~20010002800800000000FC2B", {"2001", "00", "02", "00000000"}, "address word 0x2001", "LENGTH    8008"},
    {"~20010002600A0000000992FBB0",
     {"2001", "00", "02", "0000000992"},
     "address word 0x2001",
     "LENGTH    600A"},
};

TEST(FrameTool, EncodeGivesTheCapturedFrames) {
  for (const Captured& c : kCaptured) {
    SCOPED_TRACE(c.frame);
    std::vector<std::string> args = {"encode"};
    args.insert(args.end(), c.encode.begin(), c.encode.end());
    const Outcome o = Tool(args);
    EXPECT_EQ(o.exit_code, 0) << o.err;
    EXPECT_EQ(o.out, std::string(c.frame) + "\\r\n");
    args.push_back("--raw");
    EXPECT_EQ(Tool(args).out, std::string(c.frame) + "\r");
  }
  EXPECT_EQ(Tool({"poll", "2001"}).out, "~20010002800800000000FC2B\\r\n");
  EXPECT_EQ(Tool({"poll", "0001"}).out, "~00010002800800000000FC2D\\r\n");
  EXPECT_EQ(Tool({"poll", "2101"}).out, "~21010002800800000000FC2A\\r\n");
}

TEST(FrameTool, DecodesTheCapturedFramesAsSound) {
  for (const Captured& c : kCaptured) {
    // With the CR escaped, with a real CR, with CR LF as the driver accepts
    // it, and from standard input.
    const std::string f = c.frame;
    const std::vector<std::pair<std::vector<std::string>, std::string>> ways = {
        {{"decode", f + "\\r"}, ""},
        {{"decode", f + "\r"}, ""},
        {{"decode", f + "\\r\\n"}, ""},
        {{"decode"}, f + "\r\n"}};
    for (const auto& way : ways) {
      SCOPED_TRACE(f + (way.second.empty() ? " " + way.first.back() : " on standard input"));
      const Outcome o = Tool(way.first, way.second);
      EXPECT_EQ(o.exit_code, 0) << o.out << o.err;
      EXPECT_NE(o.out.find(c.adr_line), std::string::npos) << o.out;
      EXPECT_NE(o.out.find(c.length_line), std::string::npos) << o.out;
      EXPECT_NE(o.out.find(": ok\nINFO"), std::string::npos) << "LENGTH check: " << o.out;
      const std::string chk = f.substr(f.size() - 4);
      EXPECT_NE(o.out.find("CHKSUM    " + chk + "      expected " + chk + ": ok"), std::string::npos)
          << o.out;
      EXPECT_NE(o.out.find("verdict   accepted "), std::string::npos) << o.out;
      EXPECT_EQ(o.out.find("remark"), std::string::npos) << o.out;
    }
  }
}

// What the driver would store from a frame it reads as a reading.
TEST(FrameTool, ReadingAsTheDriverStoresIt) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"~20010002600A0000000992FBB0", "status 0, temperature 24.5 (raw 0x0992 = 2450 hundredths"},
      // The shortest text of the float, and the double the driver stores.
      {"~20010002600A0000000993FBAF",
       "status 0, temperature 24.51 (raw 0x0993 = 2451 hundredths; stored as the "
       "double 24.510000228881836)"},
      {"~20010002600A000000FF38FB8D", "status 0, temperature 653.36 (raw 0xFF38"},
      // The poll's four INFO bytes hold a status and no temperature: an echo
      // would be taken for a reply without a new reading.
      {"~20010002800800000000FC2B", "status 0 (no temperature in INFO"},
      {"~200100020000FDBB", "reading   none: no status byte in INFO"},
      // One INFO byte, one status: counted in the singular.
      {Frame("20010002E00200").substr(0, 19), "INFO      1 byte: 00\n"},
      {Frame("20010002600A0100000992").substr(0, 27), "status 1 (no reading"},
      {"~20014642E00201FD35", "reading   none: response code 42"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    const Outcome o = Tool({"decode", c.first + "\\r"});
    EXPECT_EQ(o.exit_code, 0) << o.out;
    EXPECT_NE(o.out.find(c.second), std::string::npos) << o.out;
  }
  EXPECT_NE(Tool({"decode", "~20010002800800000000FC2B\r"}).out.find("the poll request for 0x2001"),
            std::string::npos);
}

// Judged as the answer to one device's poll: another device's sound frame is
// rejected whatever its response code; the polled device's own frames are
// judged as before.
TEST(FrameTool, DecodeForAPolledAddressRejectsAnotherDevicesFrame) {
  const std::string foreign =
      "another device's frame: address word 0x2002, the poll is for 0x2001; the driver "
      "rejects it (2), whatever its response code, and the host waits on";
  const struct {
    std::string frame;
    int exit_code;
    std::string expected;  // a line of the output
  } cases[] = {
      {"~20024642E00202FD33\\r", 1, "verdict   rejected: " + foreign},  // a battery unit, CID2 42
      {"~2002004200000FD86\\r", 1, "verdict   rejected: " + foreign},   // response code 42
      {Frame("20020002600A0000000992"), 1, "reading   none: not the polled device's frame"},
      {Frame("20020000600A0000000992"), 1, "verdict   rejected: " + foreign},
      {"~20010002600A0000000992FBB0\\r", 0, "temperature 24.5 "},
      {Frame("20010004600A0000000992"), 0, "reading   none: response code 04"},
      // A damaged frame fails its own check first: its address says nothing.
      {"~20024642E00202FD34\\r", 1, "verdict   rejected: CHKSUM FD34, expected FD33"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frame);
    const Outcome o = Tool({"decode", "--address", "0x2001", c.frame});
    EXPECT_EQ(o.exit_code, c.exit_code) << o.out << o.err;
    EXPECT_NE(o.out.find(c.expected + (c.expected.back() == ' ' ? "" : "\n")), std::string::npos) << o.out;
    if (c.exit_code == 1 && c.expected.find("CHKSUM") != std::string::npos) {
      EXPECT_EQ(o.out.find("another device"), std::string::npos) << o.out;
    }
  }
  // Without --address a sound frame of any address is sound; on standard
  // input every line is judged against the one address.
  EXPECT_EQ(Tool({"decode", "~20024642E00202FD33\\r"}).exit_code, 0);
  const Outcome o = Tool({"decode", "-a", "2002"}, "~20024642E00202FD33\r\n~20010002600A0000000992FBB0\r\n");
  EXPECT_EQ(o.exit_code, 1);
  EXPECT_NE(o.out.find("address word 0x2001, the poll is for 0x2002"), std::string::npos) << o.out;
  for (const char* given : {"12345", ""}) {
    SCOPED_TRACE(given);
    const Outcome bad = Tool({"decode", "--address", given, "~20024642E00202FD33\\r"});
    EXPECT_EQ(bad.exit_code, 2);
    EXPECT_NE(bad.err.find("--address: '" + std::string(given) + "' is not an address word"),
              std::string::npos)
        << bad.err;
  }
}

// Damaged copies of captured frames: exit 1 and the driver's check that
// rejects them, or that it waits for more.
TEST(FrameTool, DamagedCopiesFailTheirCheck) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"~20014642E00201FD36", "verdict   incomplete: no end character CR, the driver waits for more"},
      {"~20014642E00201FD36\\r", "verdict   rejected: CHKSUM FD36, expected FD35"},
      {"~20010002600A0000000992FbB0\\r",
       "verdict   rejected: CHKSUM FbB0, expected FBB0: the right digits, but upper and lower case "
       "mixed; the driver accepts a checksum in upper or in lower case, not in both"},
      {"~20010002600A0000000992FBB1\\r", "verdict   rejected: CHKSUM FBB1, expected FBB0\n"},
      {"~20010002600A0000000992FbB1\\r", "verdict   rejected: CHKSUM FbB1, expected FBB0\n"},
      // The driver takes one byte after the CR, not two: it waits for a CR.
      {"~20010002600A0000000992FBB0\\r\\n\\n", "verdict   incomplete: no end character CR"},
      {"20014642E00201FD35\\r", "verdict   rejected: no start character ~ in front"},
      {"~2001464GE00201FD35\\r", "verdict   rejected: character 8 is not a hexadecimal digit: 'G'"},
      // A break on the line, which a tty delivers as a NUL: the checksum
      // cannot see it, the driver's check of the digits does.
      {"~20010002600A00\\x00000000A0FFB9D\\r",
       "verdict   rejected: character 15 is not a hexadecimal digit: '\\x00'"},
      {"~200146900000FD\\r", "verdict   incomplete: 16 characters, the driver waits for at least 18"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    const Outcome o = Tool({"decode", c.first});
    EXPECT_EQ(o.exit_code, 1) << o.out << o.err;
    EXPECT_NE(o.out.find(c.second), std::string::npos) << o.out;
    EXPECT_EQ(o.out.find("verdict   accepted"), std::string::npos) << o.out;
  }
  // One damaged line among sound ones on standard input fails the run.
  const Outcome o = Tool({"decode"}, "~200146900000FDAA\\r\n~200146900000FDAB\\r\n~21012A500000FDA4\\r\n");
  EXPECT_EQ(o.exit_code, 1);
  EXPECT_NE(o.out.find("verdict   rejected: CHKSUM FDAB, expected FDAA"), std::string::npos) << o.out;
}

// What the framing asks and the driver does not check is a remark beside
// the driver's verdict, never the verdict: such frames are accepted, exit 0,
// as replay and host-sim take them.
TEST(FrameTool, WhatTheDriverDoesNotCheckIsARemark) {
  const struct {
    std::string frame;
    std::string verdict;
    std::string remark;
  } cases[] = {
      // A wrong LCHKSUM, and a LENID that does not match the INFO: read.
      {"~20010002700A0000000992FBAF\\r", "accepted with a reading: status 0, temperature 24.5",
       "LENGTH 700A: LCHKSUM 7, expected 6 for LENID 10"},
      {"~2001000280080000000992FBB7\\r", "accepted with a reading: status 0, temperature 24.5",
       "LENGTH 8008: LENID 8, but INFO has 10 characters"},
      {Frame("25004600C003064"), "accepted without a reading: response code 00",
       "an odd number of INFO characters: 3"},
      {Frame("20014642F00201"), "accepted without a reading: response code 42",
       "LENGTH F002: LCHKSUM F, expected E for LENID 2"},
      {Frame("200146900002"), "accepted without a reading: response code 90",
       "LENGTH 0002: LENID 2, but INFO has 0 characters"},
      {Frame("25004600C0060064"), "accepted without a reading: response code 00",
       "LENGTH C006: LENID 6, but INFO has 4 characters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frame);
    const Outcome o = Tool({"decode", c.frame});
    EXPECT_EQ(o.exit_code, 0) << o.out << o.err;
    EXPECT_NE(o.out.find("verdict   " + c.verdict + "\n"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("remark    " + c.remark), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("the driver does not check it\n"), std::string::npos) << o.out;
  }
  const Outcome help = Tool({"--help"});
  EXPECT_NE(help.out.find("decode gives a frame to the driver library (--driver, or the one beside"),
            std::string::npos)
      << help.out;
}

// Standard input cut as the monitor's splitter cuts a line: a raw frame at
// its CR, with the one byte after it.
TEST(FrameTool, StandardInputSplitAtTheFramesEnds) {
  const Outcome poll = Tool({"poll", "2001", "--raw"});
  const Outcome o = Tool({"decode"}, poll.out + "~20010002600A0000000992FBB0\r\n");
  EXPECT_EQ(o.exit_code, 0) << o.out;
  EXPECT_NE(o.out.find("frame     ~20010002800800000000FC2B\\r (26 characters)\n"), std::string::npos)
      << o.out;
  EXPECT_NE(o.out.find("frame     ~20010002600A0000000992FBB0\\r\\n (29 characters)\n"), std::string::npos)
      << o.out;
  // Without its SOI no field is read one character off.
  const Outcome none = Tool({"decode", "20010002600A0000000992FBB0\\r"});
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_EQ(none.out.find("CID2/RTN"), std::string::npos) << none.out;
  EXPECT_EQ(none.out.find("response code"), std::string::npos) << none.out;
}

// Of several frames on standard input, any one the driver does not accept
// makes the exit code 1, wherever it stands; only all accepted give 0.
TEST(FrameTool, StandardInputExitCodeOfEveryFrame) {
  const std::string sound = "~20010002600A0000000992FBB0\\r\n";
  const std::string rejected = "~20010002600A0000000992FBB1\\r\n";
  const std::string waiting = "~20010002600A0000000992FBB0\n";
  const struct {
    std::string input;
    int exit_code;
  } cases[] = {
      {sound + sound, 0},   {rejected + sound, 1}, {sound + rejected, 1},
      {waiting + sound, 1}, {sound + waiting, 1},  {sound + rejected + sound, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const Outcome o = Tool({"decode"}, c.input);
    EXPECT_EQ(o.exit_code, c.exit_code) << o.out << o.err;
  }
}

// The framing, encoded here from its rule and apart from the codec, for
// frames of any length: LENGTH is LCHKSUM (4 bits) and LENID (12 bits, the
// INFO characters); LCHKSUM makes the four nibbles of LENGTH sum to 0 mod 16.

std::string InfoHex(std::size_t bytes) {
  std::string s;
  for (std::size_t i = 0; i < bytes; ++i) {
    char b[3];
    std::snprintf(b, sizeof b, "%02X", static_cast<unsigned>((i * 37 + 11) & 0xFF));
    s += b;
  }
  return s;
}

// Frames of other devices on the same framing, longer than any the driver
// sends, up to the 4096 characters of its recv_buf.
TEST(FrameTool, LongFramesOfTheSameFraming) {
  // The encoder above agrees with the codec where the codec reaches.
  const std::string info118 = InfoHex(118);
  EXPECT_EQ(Tool({"encode", "2101", "2A", "50", info118}).out,
            Escape(oracle::Encode(0x2101, 0x2A, 0x50, info118)) + "\n");
  struct Case {
    std::size_t info_bytes;
    const char* end;
    int exit_code;
    const char* says;
  };
  const std::vector<Case> cases = {
      {200, "\r", 0, "verdict   accepted without a reading: response code 42\n"},
      {200, "\r\n", 0, "verdict   accepted without a reading: response code 42\n"},
      {1000, "\r", 0, "verdict   accepted without a reading: response code 42\n"},
      {2039, "\r", 0, "verdict   accepted without a reading: response code 42\n"},  // 4096 characters
      {2039, "", 1, "verdict   incomplete: no end character CR"},
      {2039, "\r\n", 1, "4097 characters, longer than the 4096 of the driver's recv_buf"},
      {2040, "\r", 1, "4098 characters, longer than the 4096"},
  };
  for (const Case& c : cases) {
    const std::string frame = oracle::Encode(0x2001, 0x46, 0x42, InfoHex(c.info_bytes), c.end);
    SCOPED_TRACE(std::to_string(frame.size()) + " characters");
    const Outcome o = Tool({"decode", frame});
    EXPECT_EQ(o.exit_code, c.exit_code) << o.out;
    EXPECT_NE(o.out.find(c.says), std::string::npos) << o.out;
    if (c.exit_code == 0) {
      char length[64];
      const unsigned lenid = static_cast<unsigned>(2 * c.info_bytes);
      std::snprintf(length, sizeof length, "LENID %u; for %u INFO characters", lenid, lenid);
      EXPECT_NE(o.out.find(length), std::string::npos) << o.out;
      EXPECT_NE(o.out.find("INFO      " + std::to_string(c.info_bytes) + " bytes: 0B 30 55 7A"),
                std::string::npos);
      const std::string chk = frame.substr(frame.size() - std::string(c.end).size() - 4, 4);
      EXPECT_NE(o.out.find("CHKSUM    " + chk + "      expected " + chk + ": ok"), std::string::npos)
          << o.out;
    }
    // A frame too long for recv_buf still shows its start and its end.
    EXPECT_NE(o.out.find("SOI       ~\n"), std::string::npos) << o.out;
    if (*c.end != '\0') {
      EXPECT_EQ(o.out.find("EOI       none"), std::string::npos) << o.out;
    }
    // What is echoed stays short, however long the frame.
    std::istringstream lines(o.out);
    for (std::string l; std::getline(lines, l);) EXPECT_LE(l.size(), 200u) << l;
  }
  // One INFO character changed in a long frame: the checksum says so.
  std::string damaged = oracle::Encode(0x2001, 0x46, 0x42, InfoHex(300));
  damaged[400] = damaged[400] == '0' ? '1' : '0';
  const Outcome o = Tool({"decode"}, damaged + "\n");
  EXPECT_EQ(o.exit_code, 1);
  EXPECT_NE(o.out.find("verdict   rejected: CHKSUM "), std::string::npos) << o.out;
}

// The end of a frame as the driver's reply path judges it: CR, or CR and
// one more byte; without a CR it waits for more ("incomplete"), which is
// no sound frame.
TEST(FrameTool, EndCharacterJudgedAsTheDriverDoes) {
  const std::string f = "~20010002600A0000000992FBB0";
  struct Case {
    std::string given;
    int exit_code;
    const char* says;
  };
  const std::vector<Case> cases = {
      {f + "\\r", 0, "EOI       \\r\n"},
      {f + "\\r\\n", 0, "EOI       \\r, then \\n: accepted, the driver drops the last byte"},
      {f + "\\r\\x00", 0, "EOI       \\r, then \\x00: accepted"},
      {f, 1, "verdict   incomplete: no end character CR, the driver waits for more\n"},
      {f.substr(0, 12) + "\\r", 1, "verdict   incomplete: 13 characters, the driver waits for at least 18"},
      {f + "\\n", 1, "verdict   incomplete: no end character CR"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    const Outcome o = Tool({"decode", c.given});
    EXPECT_EQ(o.exit_code, c.exit_code) << o.out;
    EXPECT_NE(o.out.find(c.says), std::string::npos) << o.out;
    if (c.exit_code != 0) {
      EXPECT_EQ(o.out.find("verdict   accepted"), std::string::npos) << o.out;
    }
  }
}

// What frame-tool echoes of its input is escaped and shortened: no raw
// byte of a binary log reaches the terminal, and a 5000-character line is
// not printed back whole.
TEST(FrameTool, EchoedInputIsEscapedAndShortened) {
  const std::vector<std::string> inputs = {
      "\xC3\xA9~20010002600A0000000992FBB0\r", "~2001\x1B[2J0002600A0000000992FBB0\r", std::string(5000, '~'),
      "~" + std::string(5000, 'A') + "\r",     "\\xZZ" + std::string(5000, 'x'),
  };
  for (const std::string& in : inputs) {
    SCOPED_TRACE(in.substr(0, 20));
    const Outcome o = Tool({"decode", in});
    // The last cannot be read: a usage error, which names the escape only.
    EXPECT_EQ(o.exit_code, in[0] == '\\' ? 2 : 1) << o.out;
    for (const char raw : o.out + o.err) {
      const auto ch = static_cast<unsigned char>(raw);
      EXPECT_TRUE(ch == '\n' || (ch >= 0x20 && ch < 0x7F))
          << "raw byte " << static_cast<int>(ch) << " in " << o.out << o.err;
    }
    EXPECT_LE(o.out.size() + o.err.size(), 1200u) << o.out << o.err;
  }
  EXPECT_NE(Tool({"decode", inputs[0]}).out.find("frame     \\xC3\\xA9~2001"), std::string::npos);
}

// decode's whole output for frames that differ in one thing each: every
// line, its fields, the verdict and the remarks, as a field engineer reads
// them.
TEST(FrameTool, DecodeOutputsWhole) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    int exit_code;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"a reading: the float's shortest text and the double stored",
       {"decode", "~20010002600A0000000993FBAF\\r"},
       "",
       0,
       "frame     ~20010002600A0000000993FBAF\\r (28 characters)\n"
       "SOI       ~\n"
       "VER       20\n"
       "ADR       01        address word 0x2001\n"
       "CID1      00\n"
       "CID2/RTN  02\n"
       "LENGTH    600A      LCHKSUM 6, LENID 10; for 10 INFO characters 600A expected: ok\n"
       "INFO      5 bytes: 00 00 00 09 93\n"
       "CHKSUM    FBAF      expected FBAF: ok\n"
       "EOI       \\r\n"
       "reading   status 0, temperature 24.51 (raw 0x0993 = 2451 hundredths; stored as the double "
       "24.510000228881836)\n"
       "verdict   accepted with a reading: status 0, temperature 24.51\n"},
      {"CR CR from the polled device",
       {"decode", "-a", "2101", "~21010002600A0000000992FBAF\\r\\r"},
       "",
       0,
       "frame     ~21010002600A0000000992FBAF\\r\\r (29 characters)\n"
       "SOI       ~\n"
       "VER       21\n"
       "ADR       01        address word 0x2101\n"
       "CID1      00\n"
       "CID2/RTN  02\n"
       "LENGTH    600A      LCHKSUM 6, LENID 10; for 10 INFO characters 600A expected: ok\n"
       "INFO      5 bytes: 00 00 00 09 92\n"
       "CHKSUM    FBAF      expected FBAF: ok\n"
       "EOI       \\r, then \\r: accepted, the driver drops the last byte\n"
       "reading   status 0, temperature 24.5 (raw 0x0992 = 2450 hundredths; stored as the double 24.5)\n"
       "verdict   accepted with a reading: status 0, temperature 24.5\n"},
      {"another VER than the poll's",
       {"decode", "-a", "0x2001", "~21010002600A0000000992FBAF\\r"},
       "",
       1,
       "frame     ~21010002600A0000000992FBAF\\r (28 characters)\n"
       "SOI       ~\n"
       "VER       21\n"
       "ADR       01        address word 0x2101\n"
       "CID1      00\n"
       "CID2/RTN  02\n"
       "LENGTH    600A      LCHKSUM 6, LENID 10; for 10 INFO characters 600A expected: ok\n"
       "INFO      5 bytes: 00 00 00 09 92\n"
       "CHKSUM    FBAF      expected FBAF: ok\n"
       "EOI       \\r\n"
       "reading   none: not the polled device's frame\n"
       "verdict   rejected: another device's frame: address word 0x2101, the poll is for 0x2001; the driver "
       "rejects it (2), whatever its response code, and the host waits on\n"},
      {"status 1",
       {"decode", "~20010002600A0100000992FBAF\\r"},
       "",
       0,
       "frame     ~20010002600A0100000992FBAF\\r (28 characters)\n"
       "SOI       ~\n"
       "VER       20\n"
       "ADR       01        address word 0x2001\n"
       "CID1      00\n"
       "CID2/RTN  02\n"
       "LENGTH    600A      LCHKSUM 6, LENID 10; for 10 INFO characters 600A expected: ok\n"
       "INFO      5 bytes: 01 00 00 09 92\n"
       "CHKSUM    FBAF      expected FBAF: ok\n"
       "EOI       \\r\n"
       "reading   status 1 (no reading: the stored temperature keeps its value)\n"
       "verdict   accepted without a reading: status 1 stored (no reading), the temperature keeps its "
       "value\n"},
      {"a wrong LCHKSUM: accepted, a remark",
       {"decode", "~20010002700A0000000992FBAF\\r"},
       "",
       0,
       "frame     ~20010002700A0000000992FBAF\\r (28 characters)\n"
       "SOI       ~\n"
       "VER       20\n"
       "ADR       01        address word 0x2001\n"
       "CID1      00\n"
       "CID2/RTN  02\n"
       "LENGTH    700A      LCHKSUM 7, LENID 10; for 10 INFO characters 600A expected: MISMATCH\n"
       "INFO      5 bytes: 00 00 00 09 92\n"
       "CHKSUM    FBAF      expected FBAF: ok\n"
       "EOI       \\r\n"
       "reading   status 0, temperature 24.5 (raw 0x0992 = 2450 hundredths; stored as the double 24.5)\n"
       "verdict   accepted with a reading: status 0, temperature 24.5\n"
       "remark    LENGTH 700A: LCHKSUM 7, expected 6 for LENID 10; the framing asks for it, the driver does "
       "not check it\n"},
      {"a LENID not the INFO's: the INFO characters counted as received, not as LENID says",
       {"decode", "~2001000280080000000992FBB7\\r"},
       "",
       0,
       "frame     ~2001000280080000000992FBB7\\r (28 characters)\n"
       "SOI       ~\n"
       "VER       20\n"
       "ADR       01        address word 0x2001\n"
       "CID1      00\n"
       "CID2/RTN  02\n"
       "LENGTH    8008      LCHKSUM 8, LENID 8; for 10 INFO characters 600A expected: MISMATCH\n"
       "INFO      5 bytes: 00 00 00 09 92\n"
       "CHKSUM    FBB7      expected FBB7: ok\n"
       "EOI       \\r\n"
       "reading   status 0, temperature 24.5 (raw 0x0992 = 2450 hundredths; stored as the double 24.5)\n"
       "verdict   accepted with a reading: status 0, temperature 24.5\n"
       "remark    LENGTH 8008: LENID 8, but INFO has 10 characters; the framing asks for it, the driver "
       "does not check it\n"},
      {"the poll's fields with a wrong LCHKSUM: no poll",
       {"decode", "~20010002700800000000FC2C\\r"},
       "",
       0,
       "frame     ~20010002700800000000FC2C\\r (26 characters)\n"
       "SOI       ~\n"
       "VER       20\n"
       "ADR       01        address word 0x2001\n"
       "CID1      00\n"
       "CID2/RTN  02\n"
       "LENGTH    7008      LCHKSUM 7, LENID 8; for 8 INFO characters 8008 expected: MISMATCH\n"
       "INFO      4 bytes: 00 00 00 00\n"
       "CHKSUM    FC2C      expected FC2C: ok\n"
       "EOI       \\r\n"
       "reading   status 0 (no temperature in INFO: the stored temperature keeps its value)\n"
       "verdict   accepted without a reading: status 0 stored, no temperature in INFO: the temperature keeps "
       "its value\n"
       "remark    LENGTH 7008: LCHKSUM 7, expected 8 for LENID 8; the framing asks for it, the driver does "
       "not check it\n"},
      {"an odd INFO and a wrong CHKSUM",
       {"decode", "~25004600C003064FD3D\\r"},
       "",
       1,
       "frame     ~25004600C003064FD3D\\r (21 characters)\n"
       "SOI       ~\n"
       "VER       25\n"
       "ADR       00        address word 0x2500\n"
       "CID1      46\n"
       "CID2/RTN  00\n"
       "LENGTH    C003      LCHKSUM C, LENID 3; for 3 INFO characters D003 expected: MISMATCH\n"
       "INFO      1 byte: 06\n"
       "CHKSUM    FD3D      expected FCFF: MISMATCH\n"
       "EOI       \\r\n"
       "verdict   rejected: CHKSUM FD3D, expected FCFF\n"
       "remark    an odd number of INFO characters: 3; the framing asks for it, the driver does not check "
       "it\n"
       "remark    LENGTH C003: LCHKSUM C, expected D for LENID 3; the framing asks for it, the driver does "
       "not check it\n"},
      {"a damaged frame of another device: its CHKSUM is the verdict, no reading line",
       {"decode", "--address", "2001", "~21010002600A0000000992FBAE\\r"},
       "",
       1,
       "frame     ~21010002600A0000000992FBAE\\r (28 characters)\n"
       "SOI       ~\n"
       "VER       21\n"
       "ADR       01        address word 0x2101\n"
       "CID1      00\n"
       "CID2/RTN  02\n"
       "LENGTH    600A      LCHKSUM 6, LENID 10; for 10 INFO characters 600A expected: ok\n"
       "INFO      5 bytes: 00 00 00 09 92\n"
       "CHKSUM    FBAE      expected FBAF: MISMATCH\n"
       "EOI       \\r\n"
       "verdict   rejected: CHKSUM FBAE, expected FBAF\n"},
      // The poll's bytes and a LF: not the frame CMDSend_0225 sends, so no
      // kind line (FrameView::poll).
      {"the poll, CR LF",
       {"decode", "~20010002800800000000FC2B\\r\\n"},
       "",
       0,
       "frame     ~20010002800800000000FC2B\\r\\n (27 characters)\n"
       "SOI       ~\n"
       "VER       20\n"
       "ADR       01        address word 0x2001\n"
       "CID1      00\n"
       "CID2/RTN  02\n"
       "LENGTH    8008      LCHKSUM 8, LENID 8; for 8 INFO characters 8008 expected: ok\n"
       "INFO      4 bytes: 00 00 00 00\n"
       "CHKSUM    FC2B      expected FC2B: ok\n"
       "EOI       \\r, then \\n: accepted, the driver drops the last byte\n"
       "reading   status 0 (no temperature in INFO: the stored temperature keeps its value)\n"
       "verdict   accepted without a reading: status 0 stored, no temperature in INFO: the temperature keeps "
       "its value\n"},
      {"lower case throughout",
       {"decode", "~20010002600a0000000992fb90\\r"},
       "",
       0,
       "frame     ~20010002600a0000000992fb90\\r (28 characters)\n"
       "SOI       ~\n"
       "VER       20\n"
       "ADR       01        address word 0x2001\n"
       "CID1      00\n"
       "CID2/RTN  02\n"
       "LENGTH    600A      LCHKSUM 6, LENID 10; for 10 INFO characters 600A expected: ok\n"
       "INFO      5 bytes: 00 00 00 09 92\n"
       "CHKSUM    fb90      expected FB90: ok\n"
       "EOI       \\r\n"
       "reading   status 0, temperature 24.5 (raw 0x0992 = 2450 hundredths; stored as the double 24.5)\n"
       "verdict   accepted with a reading: status 0, temperature 24.5\n"},
      {"CHKSUM in mixed case",
       {"decode", "~20010002600A0000000992FbB0\\r"},
       "",
       1,
       "frame     ~20010002600A0000000992FbB0\\r (28 characters)\n"
       "SOI       ~\n"
       "VER       20\n"
       "ADR       01        address word 0x2001\n"
       "CID1      00\n"
       "CID2/RTN  02\n"
       "LENGTH    600A      LCHKSUM 6, LENID 10; for 10 INFO characters 600A expected: ok\n"
       "INFO      5 bytes: 00 00 00 09 92\n"
       "CHKSUM    FbB0      expected FBB0: MISMATCH\n"
       "EOI       \\r\n"
       "verdict   rejected: CHKSUM FbB0, expected FBB0: the right digits, but upper and lower case mixed; "
       "the driver accepts a checksum in upper or in lower case, not in both\n"},
      {"no end character",
       {"decode", "~20014642E00201FD35"},
       "",
       1,
       "frame     ~20014642E00201FD35 (19 characters)\n"
       "SOI       ~\n"
       "VER       20\n"
       "ADR       01        address word 0x2001\n"
       "CID1      46\n"
       "CID2/RTN  42\n"
       "LENGTH    E002      LCHKSUM E, LENID 2; for 2 INFO characters E002 expected: ok\n"
       "INFO      1 byte: 01\n"
       "CHKSUM    FD35      expected FD35: ok\n"
       "EOI       none: the driver waits for more\n"
       "verdict   incomplete: no end character CR, the driver waits for more\n"},
      {"no start character",
       {"decode", "G20010002600A0000000992FBB0\\r"},
       "",
       1,
       "frame     G20010002600A0000000992FBB0\\r (28 characters)\n"
       "SOI       none: the frame does not start with ~\n"
       "EOI       \\r\n"
       "verdict   rejected: no start character ~ in front\n"},
      {"the last character before EOI",
       {"decode", "~20010002600A0000000992FBBG\\r"},
       "",
       1,
       "frame     ~20010002600A0000000992FBBG\\r (28 characters)\n"
       "SOI       ~\n"
       "EOI       \\r\n"
       "verdict   rejected: character 26 is not a hexadecimal digit: 'G'\n"},
      {"a control byte",
       {"decode", "~2001\\x01002600A0000000992FBB0\\r"},
       "",
       1,
       "frame     ~2001\\x01002600A0000000992FBB0\\r (28 characters)\n"
       "SOI       ~\n"
       "EOI       \\r\n"
       "verdict   rejected: character 5 is not a hexadecimal digit: '\\x01'\n"},
      // On standard input a line that cannot be read is a frame judged
      // unreadable; as the argument it is a usage error (below).
      {"an unknown escape on standard input",
       {"decode"},
       "~20010002600A0000000992FBB0\\q\n",
       1,
       "frame     ~20010002600A0000000992FBB0\\\\q\n"
       "verdict   unreadable: unknown escape \\q; the escapes are \\r, \\n, \\t, \\\\ and \\xNN\n"},
      {"standard input: escaped and raw frames, blank lines, noise, a cut frame",
       {"decode"},
       "~200146900000FDAA\\r\n\n  \nnoise here\n~20010002800800000000FC2B\r\n~2001",
       1,
       "frame     ~200146900000FDAA\\r (18 characters)\n"
       "SOI       ~\n"
       "VER       20\n"
       "ADR       01        address word 0x2001\n"
       "CID1      46\n"
       "CID2/RTN  90\n"
       "LENGTH    0000      LCHKSUM 0, LENID 0; for 0 INFO characters 0000 expected: ok\n"
       "INFO      0 bytes\n"
       "CHKSUM    FDAA      expected FDAA: ok\n"
       "EOI       \\r\n"
       "reading   none: response code 90\n"
       "verdict   accepted without a reading: response code 90\n"
       "\n"
       "frame     noise here (10 characters)\n"
       "SOI       none: the frame does not start with ~\n"
       "EOI       none: the driver waits for more\n"
       "verdict   incomplete: 10 characters, the driver waits for at least 18\n"
       "\n"
       "frame     ~20010002800800000000FC2B\\r\\n (27 characters)\n"
       "SOI       ~\n"
       "VER       20\n"
       "ADR       01        address word 0x2001\n"
       "CID1      00\n"
       "CID2/RTN  02\n"
       "LENGTH    8008      LCHKSUM 8, LENID 8; for 8 INFO characters 8008 expected: ok\n"
       "INFO      4 bytes: 00 00 00 00\n"
       "CHKSUM    FC2B      expected FC2B: ok\n"
       "EOI       \\r, then \\n: accepted, the driver drops the last byte\n"
       "reading   status 0 (no temperature in INFO: the stored temperature keeps its value)\n"
       "verdict   accepted without a reading: status 0 stored, no temperature in INFO: the temperature keeps "
       "its value\n"
       "\n"
       "frame     ~2001 (5 characters)\n"
       "SOI       ~\n"
       "EOI       none: the driver waits for more\n"
       "verdict   incomplete: 5 characters, the driver waits for at least 18\n"},
      {"standard input: blank lines of a CR LF text file are no frames",
       {"decode"},
       "~200146900000FDAA\\r\n\r\n \t\r\n\r",
       0,
       "frame     ~200146900000FDAA\\r (18 characters)\n"
       "SOI       ~\n"
       "VER       20\n"
       "ADR       01        address word 0x2001\n"
       "CID1      46\n"
       "CID2/RTN  90\n"
       "LENGTH    0000      LCHKSUM 0, LENID 0; for 0 INFO characters 0000 expected: ok\n"
       "INFO      0 bytes\n"
       "CHKSUM    FDAA      expected FDAA: ok\n"
       "EOI       \\r\n"
       "reading   none: response code 90\n"
       "verdict   accepted without a reading: response code 90\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = Tool(c.args, c.input);
    EXPECT_EQ(o.exit_code, c.exit_code) << o.err;
    EXPECT_EQ(o.out, c.out);
    // Standard error: only what the driver printed, relayed line by line.
    std::istringstream err(o.err);
    for (std::string line; std::getline(err, line);)
      EXPECT_EQ(line.rfind("frame-tool: driver: ", 0), 0u) << line;
  }
}

// decode names the poll request by the rule the monitor starts a wait by
// (FrameView::poll): the bytes CMDSend_0225 sends and nothing else. Frames
// of the poll's fields that the driver accepts all the same (CR LF, lower
// case, LENGTH over nine INFO characters, a wrong LCHKSUM) or rejects (no
// SOI, a wrong CHKSUM) are not named the poll, nor another command's.
TEST(FrameTool, DecodeNamesOnlyThePollsOwnBytes) {
  // The poll of 0xABCD in lower case, its CHKSUM over those characters.
  std::string lower = Frame("abcd0002800800000000");
  for (char& ch : lower) ch = static_cast<char>(ch >= 'A' && ch <= 'F' ? ch - 'A' + 'a' : ch);
  std::string damaged = oracle::Poll(0x2001);
  damaged[damaged.size() - 2] = 'C';  // CHKSUM FC2C
  const struct {
    const char* name;
    std::string frame;
    const char* kind;  // nullptr: no kind line
  } cases[] = {
      {"the poll", oracle::Poll(0x2001), "kind      the poll request for 0x2001\n"},
      {"the poll of 0xABCD", oracle::Poll(0xABCD), "kind      the poll request for 0xABCD\n"},
      {"CR LF", oracle::Poll(0x2001) + "\n", nullptr},
      {"lower case", lower, nullptr},
      {"no SOI", oracle::Poll(0x2001).substr(1), nullptr},
      {"LENGTH 8008 over nine INFO characters", Frame("200100028008000000000"), nullptr},
      {"LCHKSUM 0", Frame("20010002000800000000"), nullptr},
      {"a wrong CHKSUM", damaged, nullptr},
      {"CID2 42", oracle::Encode(0x2001, 0x00, 0x42, "00000000"), nullptr},
  };
  // One run: each frame an escaped line on standard input.
  std::string input;
  for (const auto& c : cases) {
    for (char ch : c.frame)
      input += ch == '\r' ? std::string("\\r") : ch == '\n' ? std::string("\\n") : std::string(1, ch);
    input += "\n";
  }
  const Outcome o = Tool({"decode"}, input);
  std::vector<std::string> blocks;
  for (std::size_t at = 0; at < o.out.size();) {
    std::size_t end = o.out.find("\n\n", at);
    if (end == std::string::npos) end = o.out.size();
    blocks.push_back(o.out.substr(at, end + 1 - at));
    at = end + 2;
  }
  ASSERT_EQ(blocks.size(), sizeof cases / sizeof cases[0]) << o.out << o.err;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(blocks[i].rfind("frame     " + Escape(cases[i].frame.substr(0, 8)), 0), 0u) << blocks[i];
    if (cases[i].kind != nullptr) {
      EXPECT_NE(blocks[i].find(cases[i].kind), std::string::npos) << blocks[i];
    } else {
      EXPECT_EQ(blocks[i].find("kind "), std::string::npos) << blocks[i];
    }
  }
}

// Bytes and address words at the edges of what they take, and the whole
// message of each one refused.
TEST(FrameTool, NumbersAtTheirEdges) {
  const struct {
    std::vector<std::string> args;
    int exit_code;
    std::string out, err;
  } cases[] = {
      {{"encode", "FFFF", "0x46", "0X42"}, 0, "~FFFF46420000FD58\\r\n", ""},
      {{"encode", "0", "ff", "0a", "0X0a"}, 0, "~0000FF0AE0020AFCFB\\r\n", ""},
      {{"encode", "2001", "4G", "42"},
       2,
       "",
       "frame-tool: CID1: '4G' is not a byte in hex (46 or 0x46) (see --help)\n"},
      {{"encode", "2001", "46", "100"},
       2,
       "",
       "frame-tool: CID2: '100' is not a byte in hex (46 or 0x46) (see --help)\n"},
      {{"encode", "2001", "0x460", "42"},
       2,
       "",
       "frame-tool: CID1: '0x460' is not a byte in hex (46 or 0x46) (see --help)\n"},
      {{"encode", "12345", "46", "42"},
       2,
       "",
       "frame-tool: ADDRESS: '12345' is not an address word in hex, 0 to FFFF (2001 or 0x2001) (see "
       "--help)\n"},
      {{"poll", "0x"},
       2,
       "",
       "frame-tool: ADDRESS: '0x' is not an address word in hex, 0 to FFFF (2001 or 0x2001) (see --help)\n"},
      {{"encode", "2001", "46", "42", "012"},
       2,
       "",
       "frame-tool: INFO-HEX: '012' is not hex digits in pairs: an odd number of them (see --help)\n"},
      {{"encode", "2001", "00", "02", std::string(2 * 119, '0')},
       2,
       "",
       "frame-tool: INFO-HEX: more than 118 bytes (see --help)\n"},
      {{"decode", "-a", "10000", "x"},
       2,
       "",
       "frame-tool: --address: '10000' is not an address word in hex, 0 to FFFF (2001 or 0x2001) (see "
       "--help)\n"},
      {{"decode", "-a", "0", Escape(oracle::Reading(0x0000, 0, 2450))}, 0, "", ""},
      {{"decode", "-a", "FFFF", Escape(oracle::Reading(0xFFFF, 0, 2450))}, 0, "", ""},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const std::string& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    const Outcome o = Tool(c.args);
    EXPECT_EQ(o.exit_code, c.exit_code);
    EXPECT_EQ(o.err, c.err);
    if (c.args[0] != "decode") {
      EXPECT_EQ(o.out, c.out);
    } else if (c.exit_code == 0) {
      EXPECT_NE(o.out.find("verdict   accepted with a reading: status 0, temperature 24.5\n"),
                std::string::npos)
          << o.out;
    }
  }
}

// An empty FRAME is a usage error: it never falls back to standard input.
TEST(FrameTool, EmptyFrameDoesNotReadStandardInput) {
  const Outcome o = Tool({"decode", ""}, "~200146900000FDAA\r\n");
  EXPECT_EQ(o.exit_code, 2);
  EXPECT_TRUE(o.out.empty()) << o.out;
  EXPECT_EQ(o.err, "frame-tool: decode: FRAME is empty (see --help)\n");
}

TEST(FrameTool, UsageErrorsExitTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"encode", "2001", "4G", "42"},
      {"encode", "2001", "46", "42", "012"},
      {"encode", "2001", "46"},
      {"encode", "12345", "46", "42"},
      {"encode", "2001", "00", "02", std::string(2 * 119, '0')},
      {"poll"},
      {"poll", "x"},
      {"transmit", "2001"},
      {"decode"},  // and nothing on standard input
  };
  for (const auto& args : cases) {
    std::string joined;
    for (const std::string& a : args) joined += a + " ";
    SCOPED_TRACE(joined);
    const Outcome o = Tool(args);
    EXPECT_EQ(o.exit_code, 2) << o.out << o.err;
    EXPECT_NE(o.err.find("frame-tool: "), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << "one line: " << o.err;
  }
  // INFO-HEX takes 0x as every number does, and a bad one is named whole.
  EXPECT_EQ(Tool({"encode", "2001", "00", "02", "0x00000000"}).out, "~20010002800800000000FC2B\\r\n");
  for (const char* info : {"0x0000000G", "0x0x00", "00x0"}) {
    const Outcome o = Tool({"encode", "2001", "00", "02", info});
    EXPECT_EQ(o.exit_code, 2) << info;
    EXPECT_NE(o.err.find("INFO-HEX: '" + std::string(info) + "' is not hex digits in pairs"),
              std::string::npos)
        << o.err;
  }
  const Outcome help = Tool({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("decode"), std::string::npos);
  // A FRAME argument that cannot be read: what is wrong with it, exit 2,
  // nothing decoded.
  const std::pair<const char*, const char*> unreadable[] = {
      {"~20010002600A0000000992FBB0\\q",
       "frame-tool: decode: FRAME: unknown escape \\q; the escapes are \\r, \\n, \\t, \\\\ and \\xNN "
       "(see --help)\n"},
      {"~2001\\x7",
       "frame-tool: decode: FRAME: \\x7: \\x takes two hexadecimal digits, as \\x07 (see --help)\n"},
      {"~2001\\", "frame-tool: decode: FRAME: a backslash at the end (see --help)\n"},
  };
  for (const auto& u : unreadable) {
    SCOPED_TRACE(u.first);
    const Outcome o = Tool({"decode", u.first});
    EXPECT_EQ(o.exit_code, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, u.second);
  }
}

// The verdict is the loaded driver's. Another build (other_driver.cpp:
// the reading stored one degree higher, every rejected frame accepted, a
// console line on each call) is judged by what it answers, printed as its
// own and unexplained; the build's own driver, given by --driver, as
// without it.
TEST(FrameTool, DecodeVerdictFollowsTheDriverItLoads) {
  const std::string reading = "~20010002600A0000000992FBB0\\r";
  const std::string damaged = "~20010002600A0000000992FBB1\\r";
  const Outcome own = Tool({"decode", "--driver", T0225_DRIVER, reading});
  EXPECT_EQ(own.exit_code, 0) << own.err;
  EXPECT_EQ(own.out, Tool({"decode", reading}).out);

  const Outcome warmer = Tool({"decode", "--driver", T0225_OTHER_DRIVER, reading});
  EXPECT_EQ(warmer.exit_code, 0) << warmer.err;
  EXPECT_NE(
      warmer.out.find("CHKSUM    FBB0      expected FBB0: ok\n"
                      "EOI       \\r\n"
                      "reading   as the driver stored it: the driver answers 1 (ok), stores status 0, "
                      "temperature 25.5\n"
                      "verdict   accepted, unexplained: the driver answers 1 (ok), stores status 0, "
                      "temperature 25.5; the reply path's rules give 1: accepted with a reading: status 0, "
                      "temperature 24.5\n"),
      std::string::npos)
      << warmer.out;
  EXPECT_EQ(warmer.err, "frame-tool: driver: another build\n");

  const Outcome lenient = Tool({"decode", "--driver", T0225_OTHER_DRIVER, damaged});
  EXPECT_EQ(lenient.exit_code, 0) << lenient.out;
  EXPECT_NE(
      lenient.out.find("verdict   accepted, unexplained: the driver answers 1 (ok); the reply path's rules "
                       "give 2: rejected: CHKSUM FBB1, expected FBB0\n"),
      std::string::npos)
      << lenient.out;
  EXPECT_EQ(lenient.out.find("reading "), std::string::npos) << lenient.out;
  const Outcome strict = Tool({"decode", damaged});
  EXPECT_EQ(strict.exit_code, 1);
  EXPECT_NE(strict.out.find("verdict   rejected: CHKSUM FBB1, expected FBB0\n"), std::string::npos)
      << strict.out;

  const Outcome missing = Tool({"decode", "--driver", "/nonexistent/libtemperature0225.so", reading});
  EXPECT_EQ(missing.exit_code, 3);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err.rfind("frame-tool: ", 0), 0u) << missing.err;
}

}  // namespace
