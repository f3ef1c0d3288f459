// SPDX-License-Identifier: MIT
// A frame as the tools read it: its checks and their texts, and what the
// driver's reply path answers to it, case by case at every edge.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "tools/common/frame_view.h"
#include "tools/common/text.h"

namespace {

using oracle::Frame;

// The 28 characters are ~, VER 20, ADR 01, CID1 00, response code 02, LENGTH 600A, ten INFO
// characters, CHKSUM FBB0 and CR. INFO holds the status 00, four characters the driver passes
// over, then 0992, which is 2450 hundredths. CHKSUM is the negated 16-bit sum of the character
// codes between ~ and itself: they add up to 0x0450, and 0x10000 - 0x0450 = 0xFBB0. Changing a
// character in between therefore means working out CHKSUM again.
const std::string kReading = "~20010002600A0000000992FBB0\r";  // status 0, 24.50
// LENGTH 8008 announces eight INFO characters, all 0. Read as a reply, these are a status 0 and
// nothing where the temperature would stand, which is why an echoed poll passes as a frame without
// a reading.
const std::string kPoll = "~20010002800800000000FC2B\r";

// The frame of 'n' characters of INFO, response code 02: an INFO of the
// reading's characters cut to n.
std::string ReadingInfo(std::size_t n) {
  // The temperature digits are 0993, not kReading's 0992, so a full INFO reads 24.51. Two
  // characters make the status and the temperature ends at the tenth: n = 9 leaves it one digit
  // short. An n above 10 still gives ten characters, since substr stops at the end of the string.
  const std::string info = std::string("0000000993").substr(0, n);
  return oracle::Encode(0x2001, 0x00, 0x02, info);
}

// One reply and the verdict expected on it, both as the number the driver would return and as the
// words shown to the user.
struct Judged {
  std::string name;
  std::string bytes;
  // With nullopt the address is not compared; with a value, the frame's whole address word, VER
  // and ADR together, must equal it. So 0x2101 refuses a frame from 0x2001 although both have ADR
  // 01.
  std::optional<std::uint16_t> polled;
  // 1 is accepted, 2 rejected, 3 incomplete. Accepted does not mean that a temperature came: other
  // response codes and a short INFO give 1 as well.
  int result;
  std::string text;  // VerdictText whole
};

// Rows with two faults pin the order of the checks, because the verdict names the first one that
// fails. "X" with a CR is too short and lacks ~, and is incomplete; a long text lacking both ~ and
// CR is rejected for the ~; a wrong CHKSUM from another device is reported as CHKSUM. Swapping two
// checks can change the result between 2 and 3, and so whether the driver waits on.
TEST(FrameVerdict, EveryCheckOfTheReplyPathInItsOrder) {
  // Without the CR, 27 characters remain, and each row adds the ending it is about. Cutting one
  // more character and adding 1 turns CHKSUM FBB0 into FBB1.
  const std::string f = kReading.substr(0, kReading.size() - 1);  // without its CR
  // Some strings are built in a special way that has to stay. The ending with a NUL is given its
  // length of 2, as a plain literal would stop at the NUL. The \x01 and \xE9 rows break the
  // literal after the escape, because a hexadecimal escape swallows every hexadecimal digit behind
  // it, and the 0 that follows would become part of it.
  const std::vector<Judged> cases = {
      {"a reading", kReading, std::nullopt, 1, "accepted with a reading: status 0, temperature 24.5"},
      {"the float's shortest text", Frame("20010002600A0000000993"), std::nullopt, 1,
       "accepted with a reading: status 0, temperature 24.51"},
      {"CR LF", f + "\r\n", std::nullopt, 1, "accepted with a reading: status 0, temperature 24.5"},
      {"CR CR: the second CR is the one byte dropped", f + "\r\r", std::nullopt, 1,
       "accepted with a reading: status 0, temperature 24.5"},
      {"CR and a NUL", f + std::string("\r\0", 2), std::nullopt, 1,
       "accepted with a reading: status 0, temperature 24.5"},
      {"CR and two bytes", f + "\r\n\n", std::nullopt, 3,
       "incomplete: no end character CR, the driver waits for more"},
      {"no CR", f, std::nullopt, 3, "incomplete: no end character CR, the driver waits for more"},
      {"LF in place of the CR", f + "\n", std::nullopt, 3,
       "incomplete: no end character CR, the driver waits for more"},
      {"17 characters", "~200146900000FDA\r", std::nullopt, 3,
       "incomplete: 17 characters, the driver waits for at least 18"},
      {"18 characters, the shortest frame", "~200146900000FDAA\r", std::nullopt, 1,
       "accepted without a reading: response code 90"},
      {"empty", "", std::nullopt, 3, "incomplete: 0 characters, the driver waits for at least 18"},
      {"too short before no SOI", "X\r", std::nullopt, 3,
       "incomplete: 2 characters, the driver waits for at least 18"},
      {"no SOI before no CR", "X20010002600A0000000992FBB0", std::nullopt, 2,
       "rejected: no start character ~ in front"},
      {"no SOI", "20010002600A0000000992FBB0\r\n", std::nullopt, 2,
       "rejected: no start character ~ in front"},
      {"the first character after SOI", "~G0010002600A0000000992FBB0\r", std::nullopt, 2,
       "rejected: character 1 is not a hexadecimal digit: 'G'"},
      {"the last character before EOI", f.substr(0, f.size() - 1) + "G\r", std::nullopt, 2,
       "rejected: character 26 is not a hexadecimal digit: 'G'"},
      {"the last character before CR LF", f.substr(0, f.size() - 1) + "g\r\n", std::nullopt, 2,
       "rejected: character 26 is not a hexadecimal digit: 'g'"},
      {"a space escaped as itself", "~2001 002600A0000000992FBB0\r", std::nullopt, 2,
       "rejected: character 5 is not a hexadecimal digit: ' '"},
      {"a control byte escaped", std::string("~2001\x01") + "002600A0000000992FBB0\r", std::nullopt, 2,
       "rejected: character 5 is not a hexadecimal digit: '\\x01'"},
      {"a byte above 0x7F escaped",
       "~2001\xE9"
       "002600A0000000992FBB0\r",
       std::nullopt, 2, "rejected: character 5 is not a hexadecimal digit: '\\xE9'"},
      {"a wrong CHKSUM", f.substr(0, f.size() - 1) + "1\r", std::nullopt, 2,
       "rejected: CHKSUM FBB1, expected FBB0"},
      {"a wrong CHKSUM, CR LF", f.substr(0, f.size() - 1) + "1\r\n", std::nullopt, 2,
       "rejected: CHKSUM FBB1, expected FBB0"},
      {"a lower-case CHKSUM", "~20010002600A0000000992fbb0\r", std::nullopt, 1,
       "accepted with a reading: status 0, temperature 24.5"},
      {"a mixed-case CHKSUM", "~20010002600A0000000992FbB0\r", std::nullopt, 2,
       "rejected: CHKSUM FbB0, expected FBB0: the right digits, but upper and lower case mixed; the driver "
       "accepts a checksum in upper or in lower case, not in both"},
      {"lower-case digits, CHKSUM over them", "~20010002600a0000000992fb90\r", std::nullopt, 1,
       "accepted with a reading: status 0, temperature 24.5"},
      {"the polled device", kReading, 0x2001, 1, "accepted with a reading: status 0, temperature 24.5"},
      {"another ADR", kReading, 0x2002, 2,
       "rejected: another device's frame: address word 0x2001, the poll is for 0x2002; the driver rejects it "
       "(2), whatever its response code, and the host waits on"},
      {"another VER, the same ADR", kReading, 0x2101, 2,
       "rejected: another device's frame: address word 0x2001, the poll is for 0x2101; the driver rejects it "
       "(2), whatever its response code, and the host waits on"},
      {"a damaged frame of another device: its CHKSUM first", f.substr(0, f.size() - 1) + "1\r", 0x2002, 2,
       "rejected: CHKSUM FBB1, expected FBB0"},
      {"response code 04", Frame("20010004600A0000000992"), std::nullopt, 1,
       "accepted without a reading: response code 04"},
      {"response code 12", Frame("20010012600A0000000992"), std::nullopt, 1,
       "accepted without a reading: response code 12"},
      {"response code 22", Frame("20010022600A0000000992"), std::nullopt, 1,
       "accepted without a reading: response code 22"},
      {"CID1 is not looked at", Frame("20014602600A0000000992"), std::nullopt, 1,
       "accepted with a reading: status 0, temperature 24.5"},
      {"LENGTH is not looked at",
       Frame("200100020000"
             "0000000992"),
       std::nullopt, 1, "accepted with a reading: status 0, temperature 24.5"},
      {"no INFO", ReadingInfo(0), std::nullopt, 1, "accepted without a reading: no status byte in INFO"},
      {"one INFO character", ReadingInfo(1), std::nullopt, 1,
       "accepted without a reading: no status byte in INFO"},
      {"the status alone", ReadingInfo(2), std::nullopt, 1,
       "accepted without a reading: status 0 stored, no temperature in INFO: the temperature keeps its "
       "value"},
      {"the poll's INFO", kPoll, std::nullopt, 1,
       "accepted without a reading: status 0 stored, no temperature in INFO: the temperature keeps its "
       "value"},
      {"one temperature character short", ReadingInfo(9), std::nullopt, 1,
       "accepted without a reading: status 0 stored, no temperature in INFO: the temperature keeps its "
       "value"},
      {"the whole temperature", ReadingInfo(10), std::nullopt, 1,
       "accepted with a reading: status 0, temperature 24.51"},
      {"the whole temperature, CR LF", oracle::Encode(0x2001, 0x00, 0x02, "0000000993", "\r\n"), std::nullopt,
       1, "accepted with a reading: status 0, temperature 24.51"},
      {"one temperature character short, CR LF", oracle::Encode(0x2001, 0x00, 0x02, "000000099", "\r\n"),
       std::nullopt, 1,
       "accepted without a reading: status 0 stored, no temperature in INFO: the temperature keeps its "
       "value"},
      {"status 1", Frame("20010002600A0100000992"), std::nullopt, 1,
       "accepted without a reading: status 1 stored (no reading), the temperature keeps its value"},
      {"status 2 has its temperature", Frame("20010002600A0200000992"), std::nullopt, 1,
       "accepted with a reading: status 2, temperature 24.5"},
      {"status 255", Frame("20010002600AFF00000992"), std::nullopt, 1,
       "accepted with a reading: status 255, temperature 24.5"},
      {"the highest temperature", Frame("20010002600A000000FFFF"), std::nullopt, 1,
       "accepted with a reading: status 0, temperature 655.35"},
      {"a temperature with the top bit", Frame("20010002600A000000FF38"), std::nullopt, 1,
       "accepted with a reading: status 0, temperature 653.36"},
      {"bytes 15 to 18 are not looked at", Frame("20010002600A00ABCD0992"), std::nullopt, 1,
       "accepted with a reading: status 0, temperature 24.5"},
  };
  for (const Judged& c : cases) {
    // The bytes are escaped since rows hold CR, NUL and bytes above 0x7F, which would garble the
    // failure message.
    SCOPED_TRACE(c.name + ": " + tools::Escape(c.bytes));
    const tools::ReplyVerdict v = tools::JudgeReply(c.bytes, c.polled);
    // EXPECT rather than ASSERT lets a failing row show its text too, and lets the rows after it
    // run.
    EXPECT_EQ(v.result, c.result);
    EXPECT_EQ(tools::VerdictText(v), c.text);
  }
}

// What a reading stores: the status, and the float of the hundredths.
TEST(FrameVerdict, StoredValuesOfAReading) {
  // Frame takes the characters from VER to the end of INFO as they stand and adds ~, CHKSUM and
  // the line end, here CR LF. A wrong LENGTH can thus be given a matching CHKSUM.
  const tools::ReplyVerdict v = tools::JudgeReply(Frame("20010002600A0700000993", "\r\n"), 0x2001);
  EXPECT_EQ(v.kind, tools::ReplyVerdict::kReading);
  EXPECT_TRUE(v.has_status);
  EXPECT_EQ(v.status, 7);
  EXPECT_TRUE(v.has_temperature);
  EXPECT_EQ(v.raw, 0x0993u);
  // The comparison is exact and needs the f: the float nearest to 24.51 is about 24.5100002, which
  // is not equal to the double 24.51.
  EXPECT_EQ(v.celsius, 24.51f);
  EXPECT_TRUE(v.why.empty());
  // Status 1 keeps the kind kReading though no temperature is taken, even with 0993 present in
  // INFO. Code that wants the value has to look at has_temperature, not at the kind.
  const tools::ReplyVerdict one = tools::JudgeReply(Frame("20010002600A0100000993"), std::nullopt);
  EXPECT_EQ(one.kind, tools::ReplyVerdict::kReading);
  EXPECT_EQ(one.status, 1);
  EXPECT_FALSE(one.has_temperature);
  // Under response code 42 INFO is not interpreted: its first two characters are 00, yet no status
  // is reported.
  const tools::ReplyVerdict code = tools::JudgeReply(Frame("20010042600A0000000993"), std::nullopt);
  EXPECT_EQ(code.kind, tools::ReplyVerdict::kAccepted);
  EXPECT_FALSE(code.has_status);
}

// The verdict is the driver's answer: the rules' explanation where they
// give its answer, status and temperature, each difference alone making it
// the driver's, unexplained.
TEST(FrameVerdict, TheDriversAnswerIsTheVerdict) {
  // NaN marks a value the driver did not store, since 0 is a real status and a real temperature.
  // NaN is unequal to itself, so a plain == in the comparison would make the row where neither
  // side stores anything disagree.
  const double none = std::nan("");
  const tools::ReplyVerdict reading = tools::JudgeReply(Frame("20010002600A0700000993"), std::nullopt);
  const tools::ReplyVerdict code = tools::JudgeReply(Frame("20010042600A0000000993"), std::nullopt);
  struct Case {
    const char* name;
    // A reference to one of the two verdicts above, which must outlive the table.
    const tools::ReplyVerdict& rules;
    // In order: the result, the stored status, the stored temperature.
    tools::DriverAnswer driver;
    std::string text;  // empty: explained, the rules' own verdict
  };
  // Each row after the first two departs from the rules in the result, the status or the
  // temperature. The temperature is compared as the exact double of the stored float: 24.51f
  // widens to 24.510000228881836 and agrees, while the double 24.51 counts as a difference. The
  // result 9 is worded as rejected, with the number and "unknown" in the text.
  const std::vector<Case> cases = {
      {"the same reading", reading, {1, 7, static_cast<double>(24.51f)}, ""},
      {"no status stored where the rules store none", code, {1, none, none}, ""},
      {"another answer",
       reading,
       {2, none, none},
       "rejected, unexplained: the driver answers 2 (bad); the reply path's rules give 1: accepted with a "
       "reading: status 7, temperature 24.51"},
      {"another status",
       reading,
       {1, 6, static_cast<double>(24.51f)},
       "accepted, unexplained: the driver answers 1 (ok), stores status 6, temperature 24.510000228881836; "
       "the "
       "reply path's rules give 1: accepted with a reading: status 7, temperature 24.51"},
      {"the quotient in double",
       reading,
       {1, 7, 24.51},
       "accepted, unexplained: the driver answers 1 (ok), stores status 7, temperature 24.51; the reply "
       "path's "
       "rules give 1: accepted with a reading: status 7, temperature 24.51"},
      {"no temperature stored",
       reading,
       {1, 7, none},
       "accepted, unexplained: the driver answers 1 (ok), stores status 7; the reply path's rules give 1: "
       "accepted with a reading: status 7, temperature 24.51"},
      {"a status where the rules store none",
       code,
       {1, 0, none},
       "accepted, unexplained: the driver answers 1 (ok), stores status 0; the reply path's rules give 1: "
       "accepted without a reading: response code 42"},
      {"an answer no driver gives",
       code,
       {9, none, none},
       "rejected, unexplained: the driver answers 9 (unknown); the reply path's rules give 1: accepted "
       "without "
       "a reading: response code 42"},
      {"waits on",
       code,
       {3, none, none},
       "incomplete, unexplained: the driver answers 3 (incomplete); the reply path's rules give 1: accepted "
       "without a reading: response code 42"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const tools::ReplyVerdict v = tools::DriverVerdict(c.rules, c.driver);
    // Agrees and the verdict's explained flag must give the same answer, so that a caller may ask
    // either.
    EXPECT_EQ(tools::Agrees(c.rules, c.driver), c.text.empty());
    EXPECT_EQ(v.explained, c.text.empty());
    // On a disagreement the driver's number wins; the rules' verdict survives only inside the
    // text.
    EXPECT_EQ(v.result, c.driver.result);
    // An explained verdict reads exactly like the rules' own, with no mention of the driver.
    EXPECT_EQ(tools::VerdictText(v), c.text.empty() ? tools::VerdictText(c.rules) : c.text);
  }
}

// recv_buf's 4096 characters: the longest frame the driver reads, one more
// refused as too long, whatever it ends with.
TEST(FrameVerdict, TheLongestFrameRecvBufHolds) {
  // 4096 characters: 1 + 12 + 4078 + 4 + 1.
  const std::string info(4078, '5');
  const std::string longest = oracle::Encode(0x2001, 0x46, 0x42, info);
  ASSERT_EQ(longest.size(), 4096u);
  EXPECT_EQ(tools::VerdictText(tools::JudgeReply(longest, std::nullopt)),
            "accepted without a reading: response code 42");
  // The LF makes 4097. In a shorter reply one byte after the CR is dropped without harm, but here
  // it counts towards the size, and the frame is refused although its part up to the CR would fit.
  const std::string over = oracle::Encode(0x2001, 0x46, 0x42, info, "\r\n");
  EXPECT_EQ(tools::VerdictText(tools::JudgeReply(over, std::nullopt)),
            "rejected: 4097 characters, longer than the 4096 of the driver's recv_buf");
  const tools::FrameView fits = tools::ViewFrame(longest, true);
  EXPECT_TRUE(fits.fields);
  // The 4078 characters are 2039 bytes, two characters each.
  EXPECT_EQ(fits.info.size(), 2039u);
  EXPECT_EQ(fits.length, 0x5FEEu);  // LENID 4078 = 0xFEE, LCHKSUM 16 - (15+14+14) % 16
  // The streamed part is evaluated only when the check fails. That matters because problems is
  // empty for a sound frame, and at(0) would then throw.
  EXPECT_TRUE(fits.sound()) << fits.problems.at(0);
  const tools::FrameView too_long = tools::ViewFrame(over, false);
  // An oversized text is not split into fields and gets this single problem, but its start and end
  // characters are still looked for, with the LF behind the CR allowed.
  EXPECT_FALSE(too_long.fields);
  EXPECT_EQ(too_long.problems,
            std::vector<std::string>{"4097 characters, longer than the 4096 of the driver's recv_buf"});
  EXPECT_TRUE(too_long.has_soi);
  EXPECT_TRUE(too_long.has_eoi);
}

// One text and the complete list of problems expected for it, in order; an empty list means a
// sound frame.
struct Viewed {
  std::string name;
  std::string text;
  // True is the strict view for a request, where a byte after the CR is a problem. False accepts
  // one such byte, as the driver does in a reply, but does not excuse a missing CR.
  bool requires_eoi;
  std::vector<std::string> problems;
};

// Every problem of a frame, in the driver's order, as the monitor and
// sensor-sim list them.
TEST(FrameView, ProblemsInTheDriversOrder) {
  const std::string f = kReading.substr(0, kReading.size() - 1);
  // Unlike the verdict, which stops at the first failure, the view can list several problems:
  // "2001" with a CR gives three. Positions count from the start of the text, so the last CHKSUM
  // digit is character 26 behind a ~ and 25 without one. For LENGTH one problem is named at most:
  // F009 has both a wrong LENID and a wrong LCHKSUM, and the LENID is the one reported.
  const std::vector<Viewed> cases = {
      {"sound", kReading, true, {}},
      {"CR LF, as a reply", f + "\r\n", false, {}},
      {"18 characters, the shortest", "~200146900000FDAA\r", true, {}},
      {"CR LF, as a request", f + "\r\n", true, {"a byte after the end character CR"}},
      {"CR CR, as a reply", f + "\r\r", false, {}},
      {"CR CR, as a request", f + "\r\r", true, {"a byte after the end character CR"}},
      {"no CR", f, false, {"incomplete: no end character CR, the driver waits for more"}},
      {"short and no SOI",
       "2001\r",
       false,
       {"incomplete: 5 characters, the driver waits for at least 18", "no start character ~ in front",
        "4 characters between SOI and EOI, at least 16 needed"}},
      {"short, hexadecimal",
       "~200146900000FD\r",
       false,
       {"incomplete: 16 characters, the driver waits for at least 18",
        "14 characters between SOI and EOI, at least 16 needed"}},
      {"the first character after SOI",
       "~G0010002600A0000000992FBB0\r",
       false,
       {"character 1 is not a hexadecimal digit: 'G'"}},
      {"the last character before EOI",
       f.substr(0, f.size() - 1) + "\x7F\r",
       false,
       {"character 26 is not a hexadecimal digit: '\\x7F'"}},
      {"the last character before CR CR",
       f.substr(0, f.size() - 1) + "G\r\r",
       false,
       {"character 26 is not a hexadecimal digit: 'G'"}},
      {"without SOI the characters count from 0",
       "20010002600A0000000992FBBG\r",
       false,
       {"no start character ~ in front", "character 25 is not a hexadecimal digit: 'G'"}},
      {"a wrong CHKSUM", f.substr(0, f.size() - 1) + "1\r", true, {"CHKSUM FBB1, expected FBB0"}},
      {"a wrong LCHKSUM",
       Frame("20010002700A0000000992"),
       true,
       {"LENGTH 700A: LCHKSUM 7, expected 6 for LENID 10"}},
      {"a LENID not the INFO's",
       Frame("2001000280080000000992"),
       true,
       {"LENGTH 8008: LENID 8, but INFO has 10 characters"}},
      {"a LENID one short and a wrong LCHKSUM: LENID is said",
       Frame("20010002F0090000000992"),
       true,
       {"LENGTH F009: LENID 9, but INFO has 10 characters"}},
      {"an odd INFO", Frame("25004600D003064"), true, {"an odd number of INFO characters: 3"}},
      {"an odd INFO, LENGTH for it wrong",
       Frame("25004600C003064"),
       true,
       {"an odd number of INFO characters: 3", "LENGTH C003: LCHKSUM C, expected D for LENID 3"}},
      {"LCHKSUM in lower case",
       Frame("20010002a0060000000992"),
       true,
       {"LENGTH A006: LENID 6, but INFO has 10 characters"}},
  };
  for (const Viewed& c : cases) {
    SCOPED_TRACE(c.name + ": " + tools::Escape(c.text));
    const tools::FrameView v = tools::ViewFrame(c.text, c.requires_eoi);
    EXPECT_EQ(v.problems, c.problems);
    // sound() has to stay equivalent to an empty problem list; callers use it as a short form of
    // that.
    EXPECT_EQ(v.sound(), c.problems.empty());
  }
}

// The fields of a frame as received, and what they should have been.
TEST(FrameView, FieldsAsReceived) {
  // LENGTH is wrong on purpose, 700A where ten INFO characters need 600A, so that the received and
  // the expected word can be told apart. CHKSUM is computed over the wrong word and matches, which
  // shows the two checks to be independent.
  const tools::FrameView v = tools::ViewFrame(Frame("21A54642700A0102030405", "\r\n"), false);
  // The values below mean something only once the text was split into fields, so the test stops
  // here if it was not.
  ASSERT_TRUE(v.fields);
  EXPECT_TRUE(v.has_soi);
  EXPECT_TRUE(v.has_eoi);
  EXPECT_TRUE(v.trailing_byte);
  EXPECT_FALSE(v.incomplete);
  EXPECT_EQ(v.address_word, 0x21A5);
  EXPECT_EQ(v.cid1, 0x46);
  EXPECT_EQ(v.cid2, 0x42);
  EXPECT_EQ(v.length, 0x700A);
  EXPECT_EQ(v.expected_length, 0x600A);
  EXPECT_EQ(v.info, (std::vector<std::uint8_t>{1, 2, 3, 4, 5}));
  EXPECT_TRUE(v.checksum_ok);
  EXPECT_EQ(v.checksum, v.expected_checksum);
  EXPECT_FALSE(v.mixed_case);

  // An odd INFO: its last character is no byte.
  const tools::FrameView odd = tools::ViewFrame(Frame("25004600D003064"), false);
  // Of the three characters 064 the pair 06 becomes a byte and the 4 is left out.
  EXPECT_EQ(odd.info, (std::vector<std::uint8_t>{0x06}));
  // The expected LENGTH counts characters, not the bytes in info: three characters give LENID 3
  // and LCHKSUM 16 - 3 = D.
  EXPECT_EQ(odd.expected_length, 0xD003);
  EXPECT_EQ(odd.checksum, odd.expected_checksum);

  // A CHKSUM in lower case is the driver's and sound; mixed is not.
  const tools::FrameView lower = tools::ViewFrame("~20010002600A0000000992fbb0\r", true);
  EXPECT_TRUE(lower.checksum_ok);
  EXPECT_FALSE(lower.mixed_case);
  // The received CHKSUM keeps its case while the expected one is written in upper case, so
  // comparing the two strings directly would wrongly refuse a lower-case frame. checksum_ok is the
  // field to ask.
  EXPECT_EQ(lower.checksum, "fbb0");
  EXPECT_EQ(lower.expected_checksum, "FBB0");
  const tools::FrameView mixed = tools::ViewFrame("~20010002600A0000000992fBB0\r", true);
  EXPECT_FALSE(mixed.checksum_ok);
  // mixed_case says that the digits are right and the case alone is at fault, which lets a message
  // tell this from a damaged frame.
  EXPECT_TRUE(mixed.mixed_case);
  const tools::FrameView upper = tools::ViewFrame(kReading, true);
  EXPECT_FALSE(upper.mixed_case);
  EXPECT_FALSE(upper.trailing_byte);

  const tools::FrameView cut = tools::ViewFrame("~2001", false);
  EXPECT_TRUE(cut.incomplete);
  EXPECT_FALSE(cut.has_eoi);
  EXPECT_FALSE(cut.fields);
  // All twelve characters from VER to LENGTH are there, but no CHKSUM. Between ~ and CR at least
  // 16 are needed, so nothing is split into fields, not even the part that is complete.
  const tools::FrameView twelve = tools::ViewFrame("~200100020000\r", false);
  EXPECT_TRUE(twelve.incomplete);
  EXPECT_FALSE(twelve.fields);
}

// What the framing asks beyond the driver's checks, for the remark lines:
// LENGTH and an odd INFO, never CHKSUM or the frame's ends.
TEST(FrameView, RemarksAreTheFramingsOwnChecks) {
  // Rows with a wrong CHKSUM, no CR or no ~ get their LENGTH remark and nothing about those other
  // faults. In the last row a G stands inside LENGTH, so there is no word to check and the list
  // stays empty.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {kReading, {}},
      {Frame("20010002700A0000000992"), {"LENGTH 700A: LCHKSUM 7, expected 6 for LENID 10"}},
      {"~20010002700A0000000992FBB0\r",
       {"LENGTH 700A: LCHKSUM 7, expected 6 for LENID 10"}},  // and a wrong CHKSUM
      {Frame("25004600C003064"),
       {"an odd number of INFO characters: 3", "LENGTH C003: LCHKSUM C, expected D for LENID 3"}},
      {"~20010002700A0000000992FBAF", {"LENGTH 700A: LCHKSUM 7, expected 6 for LENID 10"}},  // no CR
      // Without SOI the characters after it are read from the first.
      {"20010002700A0000000992FBAF\r", {"LENGTH 700A: LCHKSUM 7, expected 6 for LENID 10"}},
      {"~200100027G0A0000000992FBAF\r", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(tools::Escape(c.first));
    EXPECT_EQ(tools::FramingRemarks(tools::ViewFrame(c.first, false)), c.second);
  }
}

// LENGTH: LENID, the INFO characters in 12 bits, and LCHKSUM, which makes
// its four nibbles sum to 0 mod 16.
TEST(FrameView, LengthWordAtEveryNibble) {
  // Each pair is a number of INFO characters and its LENGTH word. For 10 the nibble sum is 10 and
  // LCHKSUM 16 - 10 = 6, hence 600A; for 0xFF it is 30, which is 14 mod 16, hence 20FF. A sum of 0
  // gives LCHKSUM 0, not 16. Counts beyond 12 bits wrap: 0x1000 gives the same word as an empty
  // INFO, so a caller has to bound the count itself.
  const std::pair<std::size_t, std::uint16_t> cases[] = {
      {0, 0x0000},     {1, 0xF001},    {2, 0xE002},     {8, 0x8008},      {10, 0x600A},
      {15, 0x100F},    {16, 0xF010},   {17, 0xE011},    {0xFF, 0x20FF},   {0x100, 0xF100},
      {0x111, 0xD111}, {4078, 0x5FEE}, {0xFFF, 0x3FFF}, {0x1000, 0x0000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    EXPECT_EQ(tools::LengthWord(c.first), c.second);
  }
}

TEST(FrameView, FramesTheToolsBuild) {
  EXPECT_EQ(tools::PollFrame(0x2001), kPoll);
  // The temperature is passed in hundredths: 2450 is 0x0992.
  EXPECT_EQ(tools::ReadingFrame(0x2001, 0, 2450), kReading);
  // Values with the top bit set go through unsigned, and the address word is not limited to
  // 0x2001.
  EXPECT_EQ(tools::ReadingFrame(0xABCD, 0x81, 0xFF38), oracle::Reading(0xABCD, 0x81, 0xFF38));
  // An empty INFO has LENGTH 0000 and gives the shortest frame, 18 characters.
  EXPECT_EQ(tools::EncodeFrame(0x2101, 0x2A, 0x50, {}), "~21012A500000FDA4\r");
  // 118 bytes is the largest INFO that EncodeFrame builds, 236 characters.
  EXPECT_EQ(tools::EncodeFrame(0x2001, 0x46, 0x42, std::vector<std::uint8_t>(118, 0xAB)),
            oracle::Encode(0x2001, 0x46, 0x42, [] {
              // oracle::Encode takes INFO as characters where EncodeFrame takes bytes, so every
              // byte 0xAB is spelled out here as the two characters AB.
              std::string s;
              for (int i = 0; i < 118; ++i) s += "AB";
              return s;
            }()));
  // One byte more yields an empty string, not a cut frame or an exception, so a caller has to test
  // for it before sending.
  EXPECT_EQ(tools::EncodeFrame(0x2001, 0x46, 0x42, std::vector<std::uint8_t>(119, 0)), "");
}

}  // namespace
