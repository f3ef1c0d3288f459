// frame-tool on the captured frames of the protocol and on damaged copies.
#include <gtest/gtest.h>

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

using host::Frame;

struct Captured {
  const char* frame;  // without its CR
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
    {"~20010002600A0000000992FBB0", {"2001", "00", "02", "0000000992"}, "address word 0x2001", "LENGTH    600A"},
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
    // As typed, with the CR escaped, with a real CR, and from standard input.
    const std::string f = c.frame;
    const std::vector<std::pair<std::vector<std::string>, std::string>> ways = {
        {{"decode", f}, ""}, {{"decode", f + "\\r"}, ""}, {{"decode", f + "\r"}, ""}, {{"decode"}, f + "\r\n"}};
    for (const auto& way : ways) {
      SCOPED_TRACE(f + (way.second.empty() ? " " + way.first.back() : " on standard input"));
      const Outcome o = Tool(way.first, way.second);
      EXPECT_EQ(o.exit_code, 0) << o.out << o.err;
      EXPECT_NE(o.out.find(c.adr_line), std::string::npos) << o.out;
      EXPECT_NE(o.out.find(c.length_line), std::string::npos) << o.out;
      EXPECT_NE(o.out.find(": ok\nINFO"), std::string::npos) << "LENGTH check: " << o.out;
      const std::string chk = f.substr(f.size() - 4);
      EXPECT_NE(o.out.find("CHKSUM    " + chk + "      expected " + chk + ": ok"), std::string::npos) << o.out;
      EXPECT_NE(o.out.find("verdict   sound\n"), std::string::npos) << o.out;
    }
  }
}

// What the driver would store from a frame it reads as a reading.
TEST(FrameTool, ReadingAsTheDriverStoresIt) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"~20010002600A0000000992FBB0", "status 0, temperature 24.5 (raw 0x0992 = 2450 hundredths)"},
      {"~20010002600A0000000993FBAF", "status 0, temperature 24.510000228881836"},
      {"~20010002600A000000FF38FB8D", "status 0, temperature 653.3599853515625"},
      // The poll's four INFO bytes hold a status and no temperature: an echo
      // would be taken for a reply without a new reading.
      {"~20010002800800000000FC2B", "status 0 (no temperature in INFO"},
      {"~200100020000FDBB", "reading   none: no status byte in INFO"},
      {Frame("20010002600A0100000992").substr(0, 27), "status 1 (no reading"},
      {"~20014642E00201FD35", "reading   none: response code 42"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    const Outcome o = Tool({"decode", c.first});
    EXPECT_EQ(o.exit_code, 0) << o.out;
    EXPECT_NE(o.out.find(c.second), std::string::npos) << o.out;
  }
  EXPECT_NE(Tool({"decode", "~20010002800800000000FC2B"}).out.find("the poll request for 0x2001"), std::string::npos);
}

// Damaged copies of captured frames: exit 1 and the check that failed.
TEST(FrameTool, DamagedCopiesFailTheirCheck) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"~20014642E00201FD36", "CHKSUM FD36, expected FD35"},
      {"~20010002600A0000000992FbB0", "CHKSUM FbB0, expected FBB0"},  // mixed case
      {"~20010002600A0000000992FBB0\\r\\n", "not a hexadecimal digit"},
      {"20014642E00201FD35", "no start character"},
      {"~2001464GE00201FD35", "character 8 is not a hexadecimal digit: 'G'"},
      {"~200146900000FD", "14 characters between SOI and EOI, at least 16"},
      {"~25004600C004064FCCE", "an odd number of INFO characters: 3"},
      // The LENGTH check alone damaged, the CHKSUM made to fit.
      {Frame("20014642F00201"), "LCHKSUM F, expected E for LENID 2"},
      {Frame("200146900002"), "LENID 2, but INFO has 0 characters"},
      {Frame("25004600C0060064"), "LENID 6, but INFO has 4 characters"},
      {"~20010002600A0000000992FBB0\\q", "unknown escape \\q"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    const Outcome o = Tool({"decode", c.first});
    EXPECT_EQ(o.exit_code, 1) << o.out << o.err;
    EXPECT_NE(o.out.find(c.second), std::string::npos) << o.out;
    EXPECT_EQ(o.out.find("verdict   sound"), std::string::npos) << o.out;
  }
  // One damaged line among sound ones on standard input fails the run.
  const Outcome o = Tool({"decode"}, "~200146900000FDAA\n~200146900000FDAB\n~21012A500000FDA4\n");
  EXPECT_EQ(o.exit_code, 1);
  EXPECT_NE(o.out.find("CHKSUM FDAB, expected FDAA"), std::string::npos) << o.out;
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
  const Outcome help = Tool({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("decode"), std::string::npos);
}

}  // namespace
