// SPDX-License-Identifier: MIT
// The Wireshark dissector (tools/wireshark/t0225.lua) under Debian's tshark,
// on a pcapng the test writes itself with exact packet times: every field
// it decodes, the driver's verdict and its words, the columns, the expert
// information, and the host's wait as the dissector follows it (six wait
// ticks from the poll's packet time, started again at every frame with a
// correct checksum that reaches the unit), compared whole, packet by
// packet. tshark runs twice over the one capture: once for the fields,
// once for the tree of a few packets, labels and all.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "process.h"
#include "tools/common/capture.h"
#include "tools/common/frame_view.h"
#include "tools/monitor/pcap.h"

namespace {

// LENGTH and CHKSUM as the framing makes them, around the hexadecimal text
// from VER to the end of INFO; end: what follows CHKSUM.
std::string Close(const std::string& text, const std::string& end = "\r") {
  // The sum runs over the character codes of the text, not over the bytes the digits stand for,
  // and leaves out the ~ in front and the CHKSUM digits themselves. For the poll of 0x2001 the
  // text is 20010002800800000000, its sum 981 (0x03D5), and 0x10000 - 0x03D5 gives the CHKSUM
  // FC2B.
  unsigned sum = 0;
  // Through unsigned char a character above 0x7F adds 128 to 255; where char is signed it would
  // otherwise lower the sum.
  for (char c : text) sum += static_cast<unsigned char>(c);
  char b[8];
  // The subtraction wraps, as unsigned arithmetic is defined to, and the mask keeps its low 16
  // bits: the two's complement of the sum, at most four digits, so b has room. %04X writes upper
  // case and keeps leading zeros, as in the 00D8 of the 4096-character frame.
  std::snprintf(b, sizeof b, "%04X", (0u - sum) & 0xFFFFu);
  // Neither the ~ nor end is in the sum, so a frame closed with another ending keeps the same
  // CHKSUM.
  return "~" + text + b + end;
}

// The text from VER to the end of INFO; length: the LENGTH word, or -1 for
// the INFO's own.
std::string Body(std::uint16_t address, unsigned cid1, unsigned cid2, const std::string& info,
                 long length = -1) {
  // The word counts INFO's characters, not its bytes: the ten characters 0000000859 give 0x600A,
  // LENID 10 under LCHKSUM 6, and the single character 0 gives 0xF001. A length of the caller's
  // own makes the mismatches: 0x100A has the right LENID under a wrong LCHKSUM, LengthWord(12) =
  // 0x400C is consistent in itself but stands before ten characters.
  const unsigned word = length < 0 ? tools::LengthWord(info.size()) : static_cast<unsigned>(length);
  char b[16];
  // The address gives VER and ADR in one go, its high byte first: 0x2001 is VER 20 and ADR 01,
  // 0x25FF is VER 25 and ADR FF. The masks hold every number to its width, so the text is 12
  // characters and b[16] has room for them and the terminating zero. A value wider than its field
  // would shift each field after it.
  std::snprintf(b, sizeof b, "%04X%02X%02X%04X", address, cid1 & 0xFFu, cid2 & 0xFFu, word & 0xFFFFu);
  // INFO is appended as it is given, odd lengths included, with no check that it is hexadecimal.
  // With the ~, four CHKSUM digits and the CR that Close adds, an empty INFO makes the shortest
  // frame of this form: 1 + 12 + 0 + 4 + 1 = 18 characters, the limit the verdicts on short frames
  // name.
  return b + info;
}

// The packet times in both captures count from this fixed moment, so what the dissector makes of
// the wait does not depend on when the test runs.
constexpr std::int64_t kStart = 1'700'000'000'000'000;  // µs since the epoch, a whole second
constexpr std::int64_t kSecond = 1'000'000;

// One row of the scenario table: a packet to write into the capture and, beside it, what tshark
// must print for it. The rows are plain aggregates, so the order of the members here is the order
// of the values in each row.
struct Packet {
  // It goes into the failure message of its packet and not into the capture, so it can be reworded
  // freely.
  const char* what;
  // The wait is judged on these times. With ticks of 200 ms, another device's frame at 999'999
  // comes after tick 4, so the wait then ends at tick 4 + 6 = 10, at 2'000'000; at 1'000'001 it
  // comes after tick 5, and the wait ends at tick 11, at 2'200'000. A reply exactly on the last
  // tick is late, one 1 us before it is in time.
  std::int64_t at_us;  // since the scenario's start
  // The channel decides what can be expected at all: kTx decodes to "the unit sends" and has no
  // verdict, kRx to "reaches the unit" and is judged by the driver's rules, kBus has neither
  // direction nor verdict.
  tools::Channel channel;
  // The bytes as they are on the line, zero bytes included, so a row that holds one must build its
  // string with an explicit length.
  std::string bytes;
  // A field tshark prints nothing for is left out here altogether, name and all. So a row also
  // states which fields must be absent: one unexpected field makes the comparison fail.
  std::string fields;  // "name=value" of every field it has, in the order of kFields, " | " between
  // A row marked so needs its tree in kTrees too, at the place its packet has in capture order,
  // because the trees are compared as one text.
  bool tree = false;   // its tree is compared too
};

// The fields tshark prints, and the names they have in Packet::fields.
const std::vector<std::pair<const char*, const char*>> kFields = {
    {"_ws.col.Source", "src"},
    {"_ws.col.Destination", "dst"},
    {"_ws.col.Info", "info"},
    {"t0225.direction", "direction"},
    {"t0225.noise", "noise"},
    {"t0225.soi", "soi"},
    {"t0225.ver", "ver"},
    {"t0225.adr", "adr"},
    {"t0225.address", "address"},
    {"t0225.cid1", "cid1"},
    {"t0225.cid2", "cid2"},
    {"t0225.length", "length"},
    {"t0225.length.lchksum", "lchksum"},
    {"t0225.length.lenid", "lenid"},
    {"t0225.length.ok", "length ok"},
    {"t0225.info", "INFO"},
    {"t0225.info.bytes", "INFO bytes"},
    {"t0225.chksum", "chksum"},
    {"t0225.chksum.expected", "expected"},
    {"t0225.chksum.ok", "chksum ok"},
    {"t0225.eoi", "eoi"},
    {"t0225.kind", "kind"},
    {"t0225.status", "status"},
    {"t0225.temperature.raw", "raw"},
    {"t0225.temperature", "temperature"},
    {"t0225.polled", "polled"},
    {"t0225.foreign", "foreign"},
    {"t0225.unsolicited", "unsolicited"},
    {"t0225.verdict", "verdict"},
    {"t0225.verdict.answer", "answer"},
    {"t0225.verdict.status", "stored status"},
    {"t0225.verdict.temperature", "stored temperature"},
    {"_ws.expert.message", "expert"},
    {"_ws.expert.severity", "severity"},
    {"_ws.expert.group", "group"},
};

// Empty parts are kept: n separators give n + 1 parts, and an empty string gives one empty part.
// The test relies on it twice: an absent field still holds its column, and output that ends in a
// line break ends in an empty part.
std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // Each round takes the text up to the next separator and goes on just after it, so two
  // separators side by side give an empty part between them.
  for (std::size_t at; (at = s.find(sep, start)) != std::string::npos; start = at + 1)
    parts.push_back(s.substr(start, at - start));
  // What follows the last separator, or the whole of s if there is none.
  parts.push_back(s.substr(start));
  return parts;
}

// s with its one from replaced by to.
std::string Replace(std::string s, const std::string& from, const std::string& to) {
  // Only the first occurrence is replaced, so from must be long enough to be found where it is
  // meant: chksum=FBAE finds the CHKSUM and passes over lchksum=0x06 in front of it.
  const std::size_t at = s.find(from);
  // Without a match s comes back unchanged and nothing is reported; a caller that depends on the
  // change must check for from itself.
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

// The expert information's severities and groups as tshark prints them.
#define WARN " | severity=6291456"
// Macros and not string constants, so that they join the literals beside them at compile time, as
// in "it" WARN SEQUENCE. Each brings its own " | " in front and they are written severity first,
// as kFields has it. They fit a packet with one expert item; where there are several, the row
// writes the numbers itself, joined by semicolons.
#define ERROR " | severity=8388608"
// In hexadecimal the numbers show their structure: the groups lie in the top byte (0x02000000
// here, 0x01000000 for the checksum, 0x07000000 for malformed), the severities below it
// (0x00600000 and 0x00800000).
#define SEQUENCE " | group=33554432"
#define CHECKSUM " | group=16777216"
#define MALFORMED " | group=117440512"

// What every packet of the poll 0x2001 and of the readings 0x2001 (0,
// 21.37) and 0x2002 (0, 19.99) decodes to.
const std::string kPollFields =
    "soi=~ | ver=0x20 | adr=0x01 | address=0x2001 | cid1=0x00 | cid2=0x02 | length=0x8008 | lchksum=0x08 | "
    "lenid=8 | length ok=1 | INFO=00000000 | INFO bytes=4 | chksum=FC2B | expected=FC2B | chksum ok=1 | "
    "eoi=\\r | "
    "kind=poll";
// The decoded part stands apart in kPollFields because two other rows need it under another head:
// the poll on the shared line, which has no direction, and the poll's echo, which reaches the
// unit. These strings are built at run time from one another, from the top of the file down, so a
// string must stay below those it uses.
const std::string kPoll =
    "src=unit | dst=0x2001 | info=Poll 0x2001 | direction=the unit sends | " + kPollFields;
// INFO 0000000859 holds the status in its first two characters and the temperature in its last
// four: 0x0859 = 2137 hundredths, 21.37 degrees. The length is printed in lower case (0x600a) as a
// number, the CHKSUM in the case the frame has it, as text.
const std::string kOwnFields =
    "soi=~ | ver=0x20 | adr=0x01 | address=0x2001 | cid1=0x00 | cid2=0x02 | length=0x600a | lchksum=0x06 | "
    "lenid=10 | length ok=1 | INFO=0000000859 | INFO bytes=5 | chksum=FBAE | expected=FBAE | chksum ok=1 | "
    "eoi=\\r | kind=reading | status=0 | raw=2137 | temperature=21.37";
// It ends with the info column and without a separator, so a row can append the column's remarks
// directly, such as " [unsolicited]", before kIn goes on with the next field.
const std::string kOwnHead = "src=0x2001 | dst=unit | info=Reading 0x2001: status 0, 21.37 C";
// As kOwnFields, for ADR 02 and the temperature 0x07CF = 1999 hundredths.
const std::string kOtherFields =
    "soi=~ | ver=0x20 | adr=0x02 | address=0x2002 | cid1=0x00 | cid2=0x02 | length=0x600a | lchksum=0x06 | "
    "lenid=10 | length ok=1 | INFO=00000007CF | INFO bytes=5 | chksum=FB93 | expected=FB93 | chksum ok=1 | "
    "eoi=\\r | kind=reading | status=0 | raw=1999 | temperature=19.99";
// It carries the separators on both sides: what comes before it must not end in one, and what
// follows must not begin with one.
const std::string kIn = " | direction=reaches the unit | ";
// The end of a reply read within the wait of a poll for 0x2001. A reply before the first poll has
// no polled and no foreign field, so that row writes its verdict out instead of using this. In the
// answers of this table 1 goes with accepted, 2 with rejected and 3 with incomplete.
const std::string kAccepted =
    " | polled=0x2001 | foreign=0 | verdict=accepted with a reading | answer=1 | stored status=0 | "
    "stored temperature=21.37";
// A packet that no poll waits for gets this in place of a verdict: polled, foreign, verdict and
// the stored values are all absent, though the frame's own fields are still decoded.
const std::string kUnsolicited =
    " | unsolicited=no poll waits for it: the host does not read it | expert=Unsolicited: no poll waits for "
    "it" WARN SEQUENCE;
// The reading 0x2001 answering the poll, and read by no one.
const std::string kAnswer = kOwnHead + kIn + kOwnFields + kAccepted;
// The bytes are the same as in kAnswer. Only the packet's time and what came before it decide
// between the two, so a pair of scenarios that ends in one and in the other pins the end of the
// wait to the microsecond.
const std::string kLate = kOwnHead + " [unsolicited]" + kIn + kOwnFields + kUnsolicited;
// The reading 0x2002 in the wait for 0x2001.
const std::string kForeign =
    "src=0x2002 | dst=unit | info=Reading 0x2002: status 0, 19.99 C [another device's: the poll is for "
    "0x2001]" +
    kIn + kOtherFields +
    " | polled=0x2001 | foreign=1 | verdict=rejected: another device's frame, the poll is for 0x2001 | "
    "answer=2 | "
    "expert=Another device's frame: the driver rejects it and waits on" WARN SEQUENCE;

// The reading 0x2001's CHKSUM FBAE with its third digit in lower case.
const std::string kMixed =
    "CHKSUM FBaE, expected FBAE: the right digits, but upper and lower case mixed; the driver accepts a "
    "checksum "
    "in upper or in lower case, not in both";

// A packet's tree in the PDML tshark writes: a line a field, indented by
// its depth, "name@pos+size showname" (the bytes it stands for, its label
// and value).
std::string Tree(const std::string& pdml) {
  // The PDML is read line by line and not parsed as XML, which rests on tshark writing each
  // element's tag on a line of its own, indented by its depth. inside is true from the opening tag
  // of the t0225 protocol to its closing one; lines outside it are dropped.
  std::string tree;
  std::istringstream in(pdml);
  bool inside = false;
  // The value of one attribute in the line, or an empty string if the line does not have it.
  auto attribute = [](const std::string& line, const std::string& name) {
    // The space in front keeps name from being found at the end of showname.
    const std::size_t at = line.find(" " + name + "=\"");
    if (at == std::string::npos) return std::string();
    // Past the name and the three characters around it: the space, the equals sign and the opening
    // quote. For pos that is 3 + 3 = 6 characters.
    const std::size_t start = at + name.size() + 3;
    // The value ends at the next quote; a quote within the value is written as an entity and
    // cannot end it early.
    std::string v = line.substr(start, line.find('"', start) - start);
    // Both entities are six characters long, the 6 in the two calls. They are turned back so that
    // kTrees can hold the labels as people read them, such as "The driver's verdict". Other
    // entities stay as they are in the PDML and would have to stand so in kTrees.
    for (std::size_t q; (q = v.find("&#x27;")) != std::string::npos;) v.replace(q, 6, "'");
    for (std::size_t q; (q = v.find("&quot;")) != std::string::npos;) v.replace(q, 6, "\"");
    return v;
  };
  for (std::string line; std::getline(in, line);) {
    // The column of the tag's < is the number of spaces in front of it, and so the depth of the
    // element.
    const std::size_t indent = line.find('<');
    // Lines without a tag have no element to show.
    if (indent == std::string::npos) continue;
    // The 20 characters compared run to the space after the closing quote, so a protocol whose
    // name only begins with t0225 does not match.
    if (line.compare(indent, 20, "<proto name=\"t0225\" ") == 0) inside = true;
    if (!inside) continue;
    // This must come before the general skip of closing tags, which would swallow the end of the
    // protocol. A packet's protocols stand two spaces in; a </proto> deeper than that closes
    // something within the tree and leaves inside as it is.
    if (line.compare(indent, 8, "</proto>") == 0 && indent == 2) {
      inside = false;
      // A blank line after each tree, the last included, as kTrees has it.
      tree += "\n";
      continue;
    }
    // Closing tags carry no field; the depth is read from the indent of the opening ones.
    if (line.compare(indent, 2, "</") == 0) continue;
    // Items the dissector or tshark hides do not appear in the tree a user sees, so they are not
    // compared.
    if (attribute(line, "hide") == "yes") continue;
    // Two is the depth of the protocol itself, which so starts at the margin, with its fields two
    // spaces in. The subtraction is unsigned and rests on the lines within the protocol being at
    // least two deep. The line t0225.soi@0+1 SOI: ~ reads: the field, its first byte, its size in
    // bytes, its label and value.
    tree += std::string(indent - 2, ' ') + attribute(line, "name") + "@" + attribute(line, "pos") + "+" +
            attribute(line, "size") + " " + attribute(line, "showname") + "\n";
  }
  return tree;
}

// The trees of the packets marked so, in capture order: a reply before
// any poll (no poll in flight); noise and a poll the unit sends; the reading answering its poll, read by no
// one after it, another device's in the wait; a frame ending in LF, one without its CR; a byte of noise in
// the wait; status 1; one INFO character; LCHKSUM wrong; CR LF; the CHKSUM in mixed case; a character not
// hexadecimal.
const char* const kTrees = R"(t0225@0+28 Temperature sensor 0225
  t0225.direction@0+0 Direction: reaches the unit
  t0225.verdict@0+0 The driver's verdict: accepted with a reading
    t0225.verdict.answer@0+0 DataAnalyse_0225 answers: 1
    t0225.verdict.status@0+0 Status stored: 0
    t0225.verdict.temperature@0+0 Temperature stored (degrees Celsius): 21.37
  t0225.soi@0+1 SOI: ~
  t0225.ver@1+2 VER: 0x20
  t0225.adr@3+2 ADR: 0x01
  t0225.address@1+4 Address word: 0x2001
  t0225.cid1@5+2 CID1: 0x00
  t0225.cid2@7+2 CID2/RTN: 0x02
  t0225.length@9+4 LENGTH: 0x600a
    t0225.length.lchksum@9+1 LCHKSUM: 0x06
    t0225.length.lenid@10+3 LENID: 10
    t0225.length.ok@9+4 LENGTH correct: True
  t0225.info@13+10 INFO: 0000000859
    t0225.info.bytes@13+10 INFO bytes: 5
  t0225.chksum@23+4 CHKSUM: FBAE
    t0225.chksum.expected@23+4 CHKSUM expected: FBAE
    t0225.chksum.ok@23+4 CHKSUM correct: True
  t0225.eoi@27+1 EOI: \r
  t0225.status@13+2 Status: 0
  t0225.temperature.raw@19+4 Temperature raw (hundredths): 2137
  t0225.temperature@19+4 Temperature (degrees Celsius): 21.37
  t0225.kind@0+0 Kind: reading

t0225@0+3 Temperature sensor 0225
  t0225.direction@0+0 Direction: the unit sends
  t0225.noise@0+3 Noise: ff0055
  t0225.kind@0+0 Kind: noise

t0225@0+26 Temperature sensor 0225
  t0225.direction@0+0 Direction: the unit sends
  t0225.soi@0+1 SOI: ~
  t0225.ver@1+2 VER: 0x20
  t0225.adr@3+2 ADR: 0x01
  t0225.address@1+4 Address word: 0x2001
  t0225.cid1@5+2 CID1: 0x00
  t0225.cid2@7+2 CID2/RTN: 0x02
  t0225.length@9+4 LENGTH: 0x8008
    t0225.length.lchksum@9+1 LCHKSUM: 0x08
    t0225.length.lenid@10+3 LENID: 8
    t0225.length.ok@9+4 LENGTH correct: True
  t0225.info@13+8 INFO: 00000000
    t0225.info.bytes@13+8 INFO bytes: 4
  t0225.chksum@21+4 CHKSUM: FC2B
    t0225.chksum.expected@21+4 CHKSUM expected: FC2B
    t0225.chksum.ok@21+4 CHKSUM correct: True
  t0225.eoi@25+1 EOI: \r
  t0225.kind@0+0 Kind: poll

t0225@0+28 Temperature sensor 0225
  t0225.direction@0+0 Direction: reaches the unit
  t0225.verdict@0+0 The driver's verdict: accepted with a reading
    t0225.verdict.answer@0+0 DataAnalyse_0225 answers: 1
    t0225.verdict.status@0+0 Status stored: 0
    t0225.verdict.temperature@0+0 Temperature stored (degrees Celsius): 21.37
  t0225.soi@0+1 SOI: ~
  t0225.ver@1+2 VER: 0x20
  t0225.adr@3+2 ADR: 0x01
  t0225.address@1+4 Address word: 0x2001
  t0225.cid1@5+2 CID1: 0x00
  t0225.cid2@7+2 CID2/RTN: 0x02
  t0225.length@9+4 LENGTH: 0x600a
    t0225.length.lchksum@9+1 LCHKSUM: 0x06
    t0225.length.lenid@10+3 LENID: 10
    t0225.length.ok@9+4 LENGTH correct: True
  t0225.info@13+10 INFO: 0000000859
    t0225.info.bytes@13+10 INFO bytes: 5
  t0225.chksum@23+4 CHKSUM: FBAE
    t0225.chksum.expected@23+4 CHKSUM expected: FBAE
    t0225.chksum.ok@23+4 CHKSUM correct: True
  t0225.eoi@27+1 EOI: \r
  t0225.status@13+2 Status: 0
  t0225.temperature.raw@19+4 Temperature raw (hundredths): 2137
  t0225.temperature@19+4 Temperature (degrees Celsius): 21.37
  t0225.kind@0+0 Kind: reading
  t0225.polled@0+0 Poll in flight for: 0x2001
  t0225.foreign@0+0 Another device's frame: False

t0225@0+28 Temperature sensor 0225
  t0225.direction@0+0 Direction: reaches the unit
  t0225.unsolicited@0+0 Unsolicited: no poll waits for it: the host does not read it
  _ws.expert@0+0 Expert Info (Warning/Sequence): Unsolicited: no poll waits for it
    t0225.unsolicited.warn@0+0 Unsolicited: no poll waits for it
    _ws.expert.severity@0+0 Severity level: Warning
    _ws.expert.group@0+0 Group: Sequence
  t0225.soi@0+1 SOI: ~
  t0225.ver@1+2 VER: 0x20
  t0225.adr@3+2 ADR: 0x01
  t0225.address@1+4 Address word: 0x2001
  t0225.cid1@5+2 CID1: 0x00
  t0225.cid2@7+2 CID2/RTN: 0x02
  t0225.length@9+4 LENGTH: 0x600a
    t0225.length.lchksum@9+1 LCHKSUM: 0x06
    t0225.length.lenid@10+3 LENID: 10
    t0225.length.ok@9+4 LENGTH correct: True
  t0225.info@13+10 INFO: 0000000859
    t0225.info.bytes@13+10 INFO bytes: 5
  t0225.chksum@23+4 CHKSUM: FBAE
    t0225.chksum.expected@23+4 CHKSUM expected: FBAE
    t0225.chksum.ok@23+4 CHKSUM correct: True
  t0225.eoi@27+1 EOI: \r
  t0225.status@13+2 Status: 0
  t0225.temperature.raw@19+4 Temperature raw (hundredths): 2137
  t0225.temperature@19+4 Temperature (degrees Celsius): 21.37
  t0225.kind@0+0 Kind: reading

t0225@0+28 Temperature sensor 0225
  t0225.direction@0+0 Direction: reaches the unit
  t0225.verdict@0+0 The driver's verdict: rejected: another device's frame, the poll is for 0x2001
    t0225.verdict.answer@0+0 DataAnalyse_0225 answers: 2
  t0225.soi@0+1 SOI: ~
  t0225.ver@1+2 VER: 0x20
  t0225.adr@3+2 ADR: 0x02
  t0225.address@1+4 Address word: 0x2002
  t0225.cid1@5+2 CID1: 0x00
  t0225.cid2@7+2 CID2/RTN: 0x02
  t0225.length@9+4 LENGTH: 0x600a
    t0225.length.lchksum@9+1 LCHKSUM: 0x06
    t0225.length.lenid@10+3 LENID: 10
    t0225.length.ok@9+4 LENGTH correct: True
  t0225.info@13+10 INFO: 00000007CF
    t0225.info.bytes@13+10 INFO bytes: 5
  t0225.chksum@23+4 CHKSUM: FB93
    t0225.chksum.expected@23+4 CHKSUM expected: FB93
    t0225.chksum.ok@23+4 CHKSUM correct: True
  t0225.eoi@27+1 EOI: \r
  t0225.status@13+2 Status: 0
  t0225.temperature.raw@19+4 Temperature raw (hundredths): 1999
  t0225.temperature@19+4 Temperature (degrees Celsius): 19.99
  t0225.kind@0+0 Kind: reading
  t0225.polled@0+0 Poll in flight for: 0x2001
  t0225.foreign@0+0 Another device's frame: True
    _ws.expert@0+0 Expert Info (Warning/Sequence): Another device's frame: the driver rejects it and waits on
      t0225.foreign.warn@0+0 Another device's frame: the driver rejects it and waits on
      _ws.expert.severity@0+0 Severity level: Warning
      _ws.expert.group@0+0 Group: Sequence

t0225@0+28 Temperature sensor 0225
  t0225.direction@0+0 Direction: reaches the unit
  t0225.verdict@0+0 The driver's verdict: incomplete: no end character CR, the driver waits for more
    t0225.verdict.answer@0+0 DataAnalyse_0225 answers: 3
  t0225.soi@0+1 SOI: ~
  t0225.ver@1+2 VER: 0x20
  t0225.adr@3+2 ADR: 0x01
  t0225.address@1+4 Address word: 0x2001
  t0225.cid1@5+2 CID1: 0x00
  t0225.cid2@7+2 CID2/RTN: 0x02
  t0225.length@9+4 LENGTH: 0x600a
    t0225.length.lchksum@9+1 LCHKSUM: 0x06
    t0225.length.lenid@10+3 LENID: 10
    t0225.length.ok@9+4 LENGTH correct: True
  t0225.info@13+10 INFO: 0000000859
    t0225.info.bytes@13+10 INFO bytes: 5
  t0225.chksum@23+4 CHKSUM: FBAE
    t0225.chksum.expected@23+4 CHKSUM expected: FBAE
    t0225.chksum.ok@23+4 CHKSUM correct: True
  _ws.expert@0+0 Expert Info (Warning/Malformed): ends in LF, no end character CR: the driver waits for more
    t0225.eoi.missing@0+0 ends in LF, no end character CR: the driver waits for more
    _ws.expert.severity@0+0 Severity level: Warning
    _ws.expert.group@0+0 Group: Malformed
  t0225.status@13+2 Status: 0
  t0225.temperature.raw@19+4 Temperature raw (hundredths): 2137
  t0225.temperature@19+4 Temperature (degrees Celsius): 21.37
  t0225.kind@0+0 Kind: reading
  t0225.polled@0+0 Poll in flight for: 0x2001
  t0225.foreign@0+0 Another device's frame: False

t0225@0+27 Temperature sensor 0225
  t0225.direction@0+0 Direction: reaches the unit
  t0225.verdict@0+0 The driver's verdict: incomplete: no end character CR, the driver waits for more
    t0225.verdict.answer@0+0 DataAnalyse_0225 answers: 3
  t0225.soi@0+1 SOI: ~
  t0225.ver@1+2 VER: 0x20
  t0225.adr@3+2 ADR: 0x01
  t0225.address@1+4 Address word: 0x2001
  t0225.cid1@5+2 CID1: 0x00
  t0225.cid2@7+2 CID2/RTN: 0x02
  t0225.length@9+4 LENGTH: 0x600a
    t0225.length.lchksum@9+1 LCHKSUM: 0x06
    t0225.length.lenid@10+3 LENID: 10
    t0225.length.ok@9+4 LENGTH correct: True
  t0225.info@13+10 INFO: 0000000859
    t0225.info.bytes@13+10 INFO bytes: 5
  t0225.chksum@23+4 CHKSUM: FBAE
    t0225.chksum.expected@23+4 CHKSUM expected: FBAE
    t0225.chksum.ok@23+4 CHKSUM correct: True
  _ws.expert@0+0 Expert Info (Warning/Malformed): No end character CR
    t0225.eoi.missing@0+0 No end character CR
    _ws.expert.severity@0+0 Severity level: Warning
    _ws.expert.group@0+0 Group: Malformed
  t0225.status@13+2 Status: 0
  t0225.temperature.raw@19+4 Temperature raw (hundredths): 2137
  t0225.temperature@19+4 Temperature (degrees Celsius): 21.37
  t0225.kind@0+0 Kind: reading
  t0225.polled@0+0 Poll in flight for: 0x2001
  t0225.foreign@0+0 Another device's frame: False

t0225@0+1 Temperature sensor 0225
  t0225.direction@0+0 Direction: reaches the unit
  t0225.verdict@0+0 The driver's verdict: incomplete: fewer than 18 characters, the driver waits for more
    t0225.verdict.answer@0+0 DataAnalyse_0225 answers: 3
  t0225.noise@0+1 Noise: 00
  t0225.kind@0+0 Kind: noise

t0225@0+28 Temperature sensor 0225
  t0225.direction@0+0 Direction: reaches the unit
  t0225.verdict@0+0 The driver's verdict: accepted without a reading: status 1 stored
    t0225.verdict.answer@0+0 DataAnalyse_0225 answers: 1
    t0225.verdict.status@0+0 Status stored: 1
  t0225.soi@0+1 SOI: ~
  t0225.ver@1+2 VER: 0x20
  t0225.adr@3+2 ADR: 0x01
  t0225.address@1+4 Address word: 0x2001
  t0225.cid1@5+2 CID1: 0x00
  t0225.cid2@7+2 CID2/RTN: 0x02
  t0225.length@9+4 LENGTH: 0x600a
    t0225.length.lchksum@9+1 LCHKSUM: 0x06
    t0225.length.lenid@10+3 LENID: 10
    t0225.length.ok@9+4 LENGTH correct: True
  t0225.info@13+10 INFO: 0100000000
    t0225.info.bytes@13+10 INFO bytes: 5
  t0225.chksum@23+4 CHKSUM: FBC3
    t0225.chksum.expected@23+4 CHKSUM expected: FBC3
    t0225.chksum.ok@23+4 CHKSUM correct: True
  t0225.eoi@27+1 EOI: \r
  t0225.status@13+2 Status: 1
  t0225.kind@0+0 Kind: reading
  t0225.polled@0+0 Poll in flight for: 0x2001
  t0225.foreign@0+0 Another device's frame: False

t0225@0+19 Temperature sensor 0225
  t0225.direction@0+0 Direction: reaches the unit
  t0225.verdict@0+0 The driver's verdict: accepted without a reading: no status byte in INFO
    t0225.verdict.answer@0+0 DataAnalyse_0225 answers: 1
  t0225.soi@0+1 SOI: ~
  t0225.ver@1+2 VER: 0x20
  t0225.adr@3+2 ADR: 0x01
  t0225.address@1+4 Address word: 0x2001
  t0225.cid1@5+2 CID1: 0x00
  t0225.cid2@7+2 CID2/RTN: 0x02
  t0225.length@9+4 LENGTH: 0xf001
    t0225.length.lchksum@9+1 LCHKSUM: 0x0f
    t0225.length.lenid@10+3 LENID: 1
    t0225.length.ok@9+4 LENGTH correct: True
  t0225.info@13+1 INFO: 0
    t0225.info.bytes@13+1 INFO bytes: 0
  t0225.chksum@14+4 CHKSUM: FD74
    t0225.chksum.expected@14+4 CHKSUM expected: FD74
    t0225.chksum.ok@14+4 CHKSUM correct: True
  t0225.eoi@18+1 EOI: \r
  t0225.kind@0+0 Kind: other
  t0225.polled@0+0 Poll in flight for: 0x2001
  t0225.foreign@0+0 Another device's frame: False

t0225@0+28 Temperature sensor 0225
  t0225.direction@0+0 Direction: reaches the unit
  t0225.verdict@0+0 The driver's verdict: accepted with a reading
    t0225.verdict.answer@0+0 DataAnalyse_0225 answers: 1
    t0225.verdict.status@0+0 Status stored: 0
    t0225.verdict.temperature@0+0 Temperature stored (degrees Celsius): 23.3
  t0225.soi@0+1 SOI: ~
  t0225.ver@1+2 VER: 0x20
  t0225.adr@3+2 ADR: 0x01
  t0225.address@1+4 Address word: 0x2001
  t0225.cid1@5+2 CID1: 0x00
  t0225.cid2@7+2 CID2/RTN: 0x02
  t0225.length@9+4 LENGTH: 0x100a
    t0225.length.lchksum@9+1 LCHKSUM: 0x01
    t0225.length.lenid@10+3 LENID: 10
    t0225.length.ok@9+4 LENGTH correct: False
    _ws.expert@9+0 Expert Info (Error/Malformed): LENGTH does not match INFO
      t0225.length.bad@0+0 LENGTH does not match INFO
      _ws.expert.severity@0+0 Severity level: Error
      _ws.expert.group@0+0 Group: Malformed
  t0225.info@13+10 INFO: 000000091A
    t0225.info.bytes@13+10 INFO bytes: 5
  t0225.chksum@23+4 CHKSUM: FBAE
    t0225.chksum.expected@23+4 CHKSUM expected: FBAE
    t0225.chksum.ok@23+4 CHKSUM correct: True
  t0225.eoi@27+1 EOI: \r
  t0225.status@13+2 Status: 0
  t0225.temperature.raw@19+4 Temperature raw (hundredths): 2330
  t0225.temperature@19+4 Temperature (degrees Celsius): 23.3
  t0225.kind@0+0 Kind: reading
  t0225.polled@0+0 Poll in flight for: 0x2001
  t0225.foreign@0+0 Another device's frame: False

t0225@0+29 Temperature sensor 0225
  t0225.direction@0+0 Direction: reaches the unit
  t0225.verdict@0+0 The driver's verdict: accepted with a reading
    t0225.verdict.answer@0+0 DataAnalyse_0225 answers: 1
    t0225.verdict.status@0+0 Status stored: 0
    t0225.verdict.temperature@0+0 Temperature stored (degrees Celsius): 21.37
  t0225.soi@0+1 SOI: ~
  t0225.ver@1+2 VER: 0x20
  t0225.adr@3+2 ADR: 0x01
  t0225.address@1+4 Address word: 0x2001
  t0225.cid1@5+2 CID1: 0x00
  t0225.cid2@7+2 CID2/RTN: 0x02
  t0225.length@9+4 LENGTH: 0x600a
    t0225.length.lchksum@9+1 LCHKSUM: 0x06
    t0225.length.lenid@10+3 LENID: 10
    t0225.length.ok@9+4 LENGTH correct: True
  t0225.info@13+10 INFO: 0000000859
    t0225.info.bytes@13+10 INFO bytes: 5
  t0225.chksum@23+4 CHKSUM: FBAE
    t0225.chksum.expected@23+4 CHKSUM expected: FBAE
    t0225.chksum.ok@23+4 CHKSUM correct: True
  t0225.eoi@27+2 EOI: \r\n
  t0225.status@13+2 Status: 0
  t0225.temperature.raw@19+4 Temperature raw (hundredths): 2137
  t0225.temperature@19+4 Temperature (degrees Celsius): 21.37
  t0225.kind@0+0 Kind: reading
  t0225.polled@0+0 Poll in flight for: 0x2001
  t0225.foreign@0+0 Another device's frame: False

t0225@0+28 Temperature sensor 0225
  t0225.direction@0+0 Direction: reaches the unit
  t0225.verdict@0+0 The driver's verdict: rejected: CHKSUM FBaE, expected FBAE: the right digits, but upper and lower case mixed; the driver accepts a checksum in upper or in lower case, not in both
    t0225.verdict.answer@0+0 DataAnalyse_0225 answers: 2
  t0225.soi@0+1 SOI: ~
  t0225.ver@1+2 VER: 0x20
  t0225.adr@3+2 ADR: 0x01
  t0225.address@1+4 Address word: 0x2001
  t0225.cid1@5+2 CID1: 0x00
  t0225.cid2@7+2 CID2/RTN: 0x02
  t0225.length@9+4 LENGTH: 0x600a
    t0225.length.lchksum@9+1 LCHKSUM: 0x06
    t0225.length.lenid@10+3 LENID: 10
    t0225.length.ok@9+4 LENGTH correct: True
  t0225.info@13+10 INFO: 0000000859
    t0225.info.bytes@13+10 INFO bytes: 5
  t0225.chksum@23+4 CHKSUM: FBaE
    t0225.chksum.expected@23+4 CHKSUM expected: FBAE
    t0225.chksum.ok@23+4 CHKSUM correct: False
    _ws.expert@23+0 Expert Info (Error/Checksum): CHKSUM FBaE, expected FBAE: the right digits, but upper and lower case mixed; the driver accepts a checksum in upper or in lower case, not in both
      t0225.chksum.bad@0+0 CHKSUM FBaE, expected FBAE: the right digits, but upper and lower case mixed; the driver accepts a checksum in upper or in lower case, not in both
      _ws.expert.severity@0+0 Severity level: Error
      _ws.expert.group@0+0 Group: Checksum
  t0225.eoi@27+1 EOI: \r
  t0225.status@13+2 Status: 0
  t0225.temperature.raw@19+4 Temperature raw (hundredths): 2137
  t0225.temperature@19+4 Temperature (degrees Celsius): 21.37
  t0225.kind@0+0 Kind: reading

t0225@0+28 Temperature sensor 0225
  t0225.direction@0+0 Direction: reaches the unit
  t0225.verdict@0+0 The driver's verdict: rejected: character 11 is not a hexadecimal digit
    t0225.verdict.answer@0+0 DataAnalyse_0225 answers: 2
  t0225.soi@0+1 SOI: ~
  _ws.expert@0+0 Expert Info (Error/Malformed): Frame too short or not hexadecimal
    t0225.short@0+0 Frame too short or not hexadecimal
    _ws.expert.severity@0+0 Severity level: Error
    _ws.expert.group@0+0 Group: Malformed

)";

// The table below goes into one capture and is then checked twice. First tshark prints the fields
// of each packet on a line, and each line is put back into the form of Packet::fields and compared
// with its row. Then it prints the trees of the marked packets, compared as one text with kTrees.
// The link between row and output is the position alone: the packet at index i of the flat list is
// frame i + 1 and line i.
TEST(Dissector, FieldsVerdictsAndTheWaitPacketByPacket) {
#ifndef T0225_TSHARK
  // T0225_TSHARK comes from the build as a string literal. Without it the body below is not
  // compiled at all, so the test shows as skipped and not as passed.
  GTEST_SKIP() << "tshark is not installed (scripts/deps installs it): the dissector is not checked";
#else
  using tools::Channel;
  const Channel tx = Channel::kTx, rx = Channel::kRx, bus = Channel::kBus;
  const std::string poll = tools::PollFrame(0x2001);
  // The temperature goes in as hundredths: 2137 is 21.37 degrees.
  const std::string own = tools::ReadingFrame(0x2001, 0, 2137);
  const std::string other = tools::ReadingFrame(0x2002, 0, 1999);
  // A copy of the frame with a wrong last CHKSUM digit: FBAE becomes FBA0, FB93 FB90 and FC2B
  // FC20. It needs a frame that ends in exactly one CR, the character before it being that digit.
  auto damaged = [](std::string f) {
    // A 0 becomes 1 and anything else 0, so the digit changes in each case and is still
    // hexadecimal: the frame is refused for its sum and not for a bad character.
    f[f.size() - 2] = f[f.size() - 2] == '0' ? '1' : '0';
    return f;
  };
  std::string lf = own;
  // Only the end character changes. The CHKSUM does not cover it, so it stays right and the
  // missing CR is all that is wrong.
  lf.back() = '\n';
  std::string lower = own, mixed = own;
  // The four CHKSUM digits, at 23 to 26 of the 28 characters; the condition i + 1 < size stops
  // before the CR. The text the sum covers keeps its upper case, so FBAE in lower case is still
  // the right checksum.
  for (std::size_t i = own.size() - 5; i + 1 < own.size(); ++i)
    lower[i] = static_cast<char>(std::tolower(lower[i]));
  // The third digit, at 25: FBAE becomes FBaE. It has to be a letter, since a digit has no case,
  // and the letters beside it stay upper case, which makes the mixture.
  mixed[mixed.size() - 3] = static_cast<char>(std::tolower(mixed[mixed.size() - 3]));
  // The length is given because of the zero byte in the middle, at which a string built from the
  // literal alone would end. The U is the third byte, 55 in the expected noise=ff0055; not being a
  // hexadecimal digit, it also ends the escape \x00.
  const std::string noise("\xFF\x00U", 3);
  // Chosen so that the whole frame is 1 + 12 + 4078 + 4 + 1 = 4096 characters, the most recv_buf
  // holds. One more 0 makes 4097: the CR is then the byte the capture drops, and the verdict turns
  // from accepted to incomplete. Both lengths, 4078 and 4079, still fit the 12 bits of LENID.
  const std::string long_info(4078, '0');
  // Each scenario 10 s after the one before; the host's wait tick is the
  // dissector's default, 200 ms: a poll's wait ends at its sixth tick, 1.2 s
  // after the poll's packet time (its first byte), and a frame with a
  // correct checksum that reaches the unit in the wait, another device's
  // too, starts the six ticks again from the tick before it.
  const std::vector<std::vector<Packet>> scenarios = {
      // Before any poll: judged as after a poll of its own address, and
      // nothing is unsolicited.
      {{"a reply before any poll", 0, rx, own,
        kOwnHead + kIn + kOwnFields +
            " | verdict=accepted with a reading | answer=1 | stored status=0 | "
            "stored temperature=21.37",
        true},
       {"noise the unit sends", 100'000, tx, noise,
        "src=unit | dst=line | info=Noise, 3 bytes | direction=the unit sends | noise=ff0055 | kind=noise",
        true},
       {"a frame the unit sends", 200'000, tx, other,
        "src=unit | dst=0x2002 | info=Reading 0x2002: status 0, 19.99 C | direction=the unit sends | " +
            kOtherFields}},
      {{"poll", 0, tx, poll, kPoll, true},
       {"reply 1 us before the sixth tick", 1'199'999, rx, own, kAnswer, true},
       {"after the accepted reply", 1'300'000, rx, own, kLate, true},
       {"LENGTH and CHKSUM wrong, after it", 1'400'000, rx,
        damaged(Close(Body(0x2001, 0, 2, "000000091A", 0x100A))),
        "src=0x2001 | dst=unit | info=Reading 0x2001: status 0, 23.30 C [CHKSUM FBA0, expected FBAE] "
        "[LENGTH mismatch] [unsolicited]" +
            kIn +
            "soi=~ | ver=0x20 | adr=0x01 | address=0x2001 | cid1=0x00 | cid2=0x02 | length=0x100a | "
            "lchksum=0x01 | "
            "lenid=10 | length ok=0 | INFO=000000091A | INFO bytes=5 | chksum=FBA0 | expected=FBAE | chksum "
            "ok=0 | "
            "eoi=\\r | kind=reading | status=0 | raw=2330 | temperature=23.3 | "
            "unsolicited=no poll waits for it: the host does not read it | "
            "expert=Unsolicited: no poll waits for it;LENGTH does not match INFO;CHKSUM FBA0, expected FBAE "
            "| "
            "severity=6291456;8388608;8388608 | group=33554432;117440512;16777216"}},
      {{"poll", 0, tx, poll, kPoll}, {"reply at the sixth tick", 1'200'000, rx, own, kLate}},
      // Another device's frame in the fifth tick: six more, to the tenth.
      {{"poll", 0, tx, poll, kPoll},
       {"another device's, 1 us before tick 5", 999'999, rx, other, kForeign, true},
       {"reply 1 us before tick 10", 1'999'999, rx, own, kAnswer}},
      {{"poll", 0, tx, poll, kPoll},
       {"another device's, 1 us before tick 5", 999'999, rx, other, kForeign},
       {"reply at tick 10", 2'000'000, rx, own, kLate}},
      // In the sixth tick: to the eleventh.
      {{"poll", 0, tx, poll, kPoll},
       {"another device's, 1 us after tick 5", 1'000'001, rx, other, kForeign},
       {"reply 1 us before tick 11", 2'199'999, rx, own, kAnswer}},
      {{"poll", 0, tx, poll, kPoll},
       {"another device's, 1 us after tick 5", 1'000'001, rx, other, kForeign},
       {"reply at tick 11", 2'200'000, rx, own, kLate}},
      // Two of them: the second starts the six ticks again from its own
      // tick (the seventh), to the thirteenth.
      {{"poll", 0, tx, poll, kPoll},
       {"another device's, in tick 3", 500'000, rx, other, kForeign},
       {"another device's, in tick 8", 1'500'000, rx, other, kForeign},
       {"reply 1 us before tick 13", 2'599'999, rx, own, kAnswer}},
      {{"poll", 0, tx, poll, kPoll},
       {"another device's, in tick 3", 500'000, rx, other, kForeign},
       {"another device's, in tick 8", 1'500'000, rx, other, kForeign},
       {"reply at tick 13", 2'600'000, rx, own, kLate}},
      // A wrong checksum starts nothing again, the polled device's or
      // another's.
      {{"poll", 0, tx, poll, kPoll},
       {"own frame, wrong checksum", 500'000, rx, damaged(own),
        kOwnHead + " [CHKSUM FBA0, expected FBAE]" + kIn +
            "soi=~ | ver=0x20 | adr=0x01 | address=0x2001 | cid1=0x00 | cid2=0x02 | length=0x600a | "
            "lchksum=0x06 | "
            "lenid=10 | length ok=1 | INFO=0000000859 | INFO bytes=5 | chksum=FBA0 | expected=FBAE | chksum "
            "ok=0 | "
            "eoi=\\r | kind=reading | status=0 | raw=2137 | temperature=21.37 | "
            "verdict=rejected: CHKSUM FBA0, expected FBAE | answer=2 | expert=CHKSUM FBA0, expected "
            "FBAE" ERROR CHECKSUM},
       {"another device's, wrong checksum", 1'100'000, rx, damaged(other),
        "src=0x2002 | dst=unit | info=Reading 0x2002: status 0, 19.99 C [CHKSUM FB90, expected FB93]" + kIn +
            "soi=~ | ver=0x20 | adr=0x02 | address=0x2002 | cid1=0x00 | cid2=0x02 | length=0x600a | "
            "lchksum=0x06 | "
            "lenid=10 | length ok=1 | INFO=00000007CF | INFO bytes=5 | chksum=FB90 | expected=FB93 | chksum "
            "ok=0 | "
            "eoi=\\r | kind=reading | status=0 | raw=1999 | temperature=19.99 | "
            "verdict=rejected: CHKSUM FB90, expected FB93 | answer=2 | expert=CHKSUM FB90, expected "
            "FB93" ERROR CHECKSUM},
       {"reply at the sixth tick", 1'200'000, rx, own, kLate}},
      // Noise and frames the driver waits on after or refuses; a frame of
      // the polled device without a reading ends the wait.
      {{"poll", 0, tx, poll, kPoll},
       {"noise", 300'000, rx, noise,
        "src=line | dst=unit | info=Noise, 3 bytes | direction=reaches the unit | noise=ff0055 | kind=noise "
        "| "
        "verdict=incomplete: fewer than 18 characters, the driver waits for more | answer=3"},
       {"a frame cut short", 400'000, rx, own.substr(0, 15),
        "src=line | dst=unit | info=Malformed frame | direction=reaches the unit | soi=~ | "
        "verdict=incomplete: fewer than 18 characters, the driver waits for more | answer=3 | "
        "expert=Frame too short or not hexadecimal" ERROR MALFORMED},
       {"17 characters", 450'000, rx, own.substr(0, 16) + "\r",
        "src=line | dst=unit | info=Malformed frame | direction=reaches the unit | soi=~ | "
        "verdict=incomplete: fewer than 18 characters, the driver waits for more | answer=3 | "
        "expert=Frame too short or not hexadecimal" ERROR MALFORMED},
       {"another device's, LF for CR", 550'000, rx, other.substr(0, other.size() - 1) + "\n",
        "src=0x2002 | dst=unit | info=Reading 0x2002: status 0, 19.99 C [another device's: the poll is for "
        "0x2001] "
        "[ends in LF, no end character CR: the driver waits for more]" +
            kIn + Replace(kOtherFields, "eoi=\\r | ", "") +
            " | polled=0x2001 | foreign=1 | verdict=incomplete: no end character CR, the driver waits for "
            "more | "
            "answer=3 | expert=ends in LF, no end character CR: the driver waits for more;Another device's "
            "frame: "
            "the driver rejects it and waits on | severity=6291456;6291456 | group=117440512;33554432"},
       {"LF for CR", 500'000, rx, lf,
        kOwnHead + " [ends in LF, no end character CR: the driver waits for more]" + kIn +
            "soi=~ | ver=0x20 | adr=0x01 | address=0x2001 | cid1=0x00 | cid2=0x02 | length=0x600a | "
            "lchksum=0x06 | "
            "lenid=10 | length ok=1 | INFO=0000000859 | INFO bytes=5 | chksum=FBAE | expected=FBAE | chksum "
            "ok=1 | "
            "kind=reading | status=0 | raw=2137 | temperature=21.37 | polled=0x2001 | foreign=0 | "
            "verdict=incomplete: no end character CR, the driver waits for more | answer=3 | "
            "expert=ends in LF, no end character CR: the driver waits for more" WARN MALFORMED,
        true},
       {"no CR", 600'000, rx, own.substr(0, own.size() - 1),
        kOwnHead + kIn +
            "soi=~ | ver=0x20 | adr=0x01 | address=0x2001 | cid1=0x00 | cid2=0x02 | length=0x600a | "
            "lchksum=0x06 | "
            "lenid=10 | length ok=1 | INFO=0000000859 | INFO bytes=5 | chksum=FBAE | expected=FBAE | chksum "
            "ok=1 | "
            "kind=reading | status=0 | raw=2137 | temperature=21.37 | polled=0x2001 | foreign=0 | "
            "verdict=incomplete: no end character CR, the driver waits for more | answer=3 | "
            "expert=No end character CR" WARN MALFORMED,
        true},
       {"own frame, response code 00", 1'000'000, rx, Close(Body(0x2001, 0, 0, "")),
        "src=0x2001 | dst=unit | info=Frame 0x2001 CID1 00 CID2/RTN 00" + kIn +
            "soi=~ | ver=0x20 | adr=0x01 | address=0x2001 | cid1=0x00 | cid2=0x00 | length=0x0000 | "
            "lchksum=0x00 | "
            "lenid=0 | length ok=1 | chksum=FDBD | expected=FDBD | chksum ok=1 | eoi=\\r | kind=other | "
            "polled=0x2001 | foreign=0 | verdict=accepted without a reading: response code 00 | answer=1"},
       {"after it", 1'100'000, rx, own, kLate},
       {"noise after it", 1'150'000, rx, std::string(1, '\x80'),
        "src=line | dst=unit | info=Noise, 1 byte | direction=reaches the unit | noise=80 | kind=noise" +
            kUnsolicited}},
      {{"poll", 0, tx, poll, kPoll},
       {"one byte of noise", 200'000, rx, std::string(1, '\0'),
        "src=line | dst=unit | info=Noise, 1 byte | direction=reaches the unit | noise=00 | kind=noise | "
        "verdict=incomplete: fewer than 18 characters, the driver waits for more | answer=3",
        true},
       {"status 1", 300'000, rx, tools::ReadingFrame(0x2001, 1, 0),
        "src=0x2001 | dst=unit | info=Reading 0x2001: status 1, no reading" + kIn +
            "soi=~ | ver=0x20 | adr=0x01 | address=0x2001 | cid1=0x00 | cid2=0x02 | length=0x600a | "
            "lchksum=0x06 | "
            "lenid=10 | length ok=1 | INFO=0100000000 | INFO bytes=5 | chksum=FBC3 | expected=FBC3 | chksum "
            "ok=1 | "
            "eoi=\\r | kind=reading | status=1 | polled=0x2001 | foreign=0 | "
            "verdict=accepted without a reading: status 1 stored | answer=1 | stored status=1",
        true}},
      // The next poll ends the wait and starts its own.
      {{"poll", 0, tx, poll, kPoll},
       {"poll of another device", 500'000, tx, tools::PollFrame(0x2002),
        "src=unit | dst=0x2002 | info=Poll 0x2002 | direction=the unit sends | "
        "soi=~ | ver=0x20 | adr=0x02 | address=0x2002 | cid1=0x00 | cid2=0x02 | length=0x8008 | lchksum=0x08 "
        "| "
        "lenid=8 | length ok=1 | INFO=00000000 | INFO bytes=4 | chksum=FC2A | expected=FC2A | chksum ok=1 | "
        "eoi=\\r | "
        "kind=poll"},
       {"the first poll's device", 600'000, rx, own,
        kOwnHead + " [another device's: the poll is for 0x2002]" + kIn + kOwnFields +
            " | polled=0x2002 | foreign=1 | verdict=rejected: another device's frame, the poll is for 0x2002 "
            "| "
            "answer=2 | expert=Another device's frame: the driver rejects it and waits on" WARN SEQUENCE},
       {"the second poll's device", 700'000, rx, other,
        "src=0x2002 | dst=unit | info=Reading 0x2002: status 0, 19.99 C" + kIn + kOtherFields +
            " | polled=0x2002 | foreign=0 | verdict=accepted with a reading | answer=1 | stored status=0 | "
            "stored temperature=19.99"}},
      // A poll with a wrong checksum is not the driver's poll: another
      // frame, and it starts no wait.
      {{"poll with a wrong checksum", 0, tx, damaged(poll),
        "src=unit | dst=0x2001 | info=Frame 0x2001 CID1 00 CID2/RTN 02 [CHKSUM FC20, expected FC2B] | "
        "direction=the unit sends | "
        "soi=~ | ver=0x20 | adr=0x01 | address=0x2001 | cid1=0x00 | cid2=0x02 | length=0x8008 | lchksum=0x08 "
        "| "
        "lenid=8 | length ok=1 | INFO=00000000 | INFO bytes=4 | chksum=FC20 | expected=FC2B | chksum ok=0 | "
        "eoi=\\r | "
        "kind=other | expert=CHKSUM FC20, expected FC2B" ERROR CHECKSUM},
       {"reply", 100'000, rx, own, kLate}},
      // Nor is one in lower case, its CHKSUM right in lower case: the
      // driver's poll is upper case.
      // Nor one whose INFO is not four zero bytes.
      {{"poll-shaped, INFO 000000A0", 0, tx, Close(Body(0x2001, 0, 2, "000000A0")),
        "src=unit | dst=0x2001 | info=Frame 0x2001 CID1 00 CID2/RTN 02 | direction=the unit sends | soi=~ | "
        "ver=0x20 | adr=0x01 | address=0x2001 | cid1=0x00 | cid2=0x02 | length=0x8008 | lchksum=0x08 | "
        "lenid=8 | "
        "length ok=1 | INFO=000000A0 | INFO bytes=4 | chksum=FC1A | expected=FC1A | chksum ok=1 | eoi=\\r | "
        "kind=other"},
       {"reply", 100'000, rx, own, kLate}},
      {{"poll in lower case", 0, tx, "~20010002800800000000fc2b\r",
        "src=unit | dst=0x2001 | info=Frame 0x2001 CID1 00 CID2/RTN 02 | direction=the unit sends | soi=~ | "
        "ver=0x20 | adr=0x01 | address=0x2001 | cid1=0x00 | cid2=0x02 | length=0x8008 | lchksum=0x08 | "
        "lenid=8 | "
        "length ok=1 | INFO=00000000 | INFO bytes=4 | chksum=fc2b | expected=FC2B | chksum ok=1 | eoi=\\r | "
        "kind=other"},
       {"reply", 100'000, rx, own, kLate}},
      // The poll's echo on the sensor's wire is no poll: the driver takes it
      // for the device's frame (status 0, no temperature).
      {{"poll", 0, tx, poll, kPoll},
       {"its echo", 20'000, rx, poll,
        "src=0x2001 | dst=unit | info=Poll 0x2001" + kIn + kPollFields +
            " | verdict=accepted without a reading: status stored, no temperature in INFO | answer=1 | "
            "stored status=0"},
       {"reply", 100'000, rx, own, kLate}},
      // Each after a poll of its own.
      {{"poll", 0, tx, poll, kPoll},
       {"status 2, 655.35", 30'000, rx, tools::ReadingFrame(0x2001, 2, 65535),
        "src=0x2001 | dst=unit | info=Reading 0x2001: status 2, 655.35 C" + kIn +
            "soi=~ | ver=0x20 | adr=0x01 | address=0x2001 | cid1=0x00 | cid2=0x02 | length=0x600a | "
            "lchksum=0x06 | "
            "lenid=10 | length ok=1 | INFO=020000FFFF | INFO bytes=5 | chksum=FB6A | expected=FB6A | chksum "
            "ok=1 | "
            "eoi=\\r | kind=reading | status=2 | raw=65535 | temperature=655.35 | polled=0x2001 | foreign=0 "
            "| "
            "verdict=accepted with a reading | answer=1 | stored status=2 | stored temperature=655.35"},
       {"poll", 100'000, tx, poll, kPoll},
       {"status 0, 0.00", 130'000, rx, tools::ReadingFrame(0x2001, 0, 0),
        "src=0x2001 | dst=unit | info=Reading 0x2001: status 0, 0.00 C" + kIn +
            "soi=~ | ver=0x20 | adr=0x01 | address=0x2001 | cid1=0x00 | cid2=0x02 | length=0x600a | "
            "lchksum=0x06 | "
            "lenid=10 | length ok=1 | INFO=0000000000 | INFO bytes=5 | chksum=FBC4 | expected=FBC4 | chksum "
            "ok=1 | "
            "eoi=\\r | kind=reading | status=0 | raw=0 | temperature=0 | polled=0x2001 | foreign=0 | "
            "verdict=accepted with a reading | answer=1 | stored status=0 | stored temperature=0"},
       {"poll", 200'000, tx, poll, kPoll},
       {"no INFO", 230'000, rx, Close(Body(0x2001, 0, 2, "")),
        "src=0x2001 | dst=unit | info=Frame 0x2001 CID1 00 CID2/RTN 02" + kIn +
            "soi=~ | ver=0x20 | adr=0x01 | address=0x2001 | cid1=0x00 | cid2=0x02 | length=0x0000 | "
            "lchksum=0x00 | "
            "lenid=0 | length ok=1 | chksum=FDBB | expected=FDBB | chksum ok=1 | eoi=\\r | kind=other | "
            "polled=0x2001 | foreign=0 | verdict=accepted without a reading: no status byte in INFO | "
            "answer=1"},
       {"poll", 300'000, tx, poll, kPoll},
       {"one INFO character", 330'000, rx, Close(Body(0x2001, 0, 2, "0")),
        "src=0x2001 | dst=unit | info=Frame 0x2001 CID1 00 CID2/RTN 02" + kIn +
            "soi=~ | ver=0x20 | adr=0x01 | address=0x2001 | cid1=0x00 | cid2=0x02 | length=0xf001 | "
            "lchksum=0x0f | "
            "lenid=1 | length ok=1 | INFO=0 | INFO bytes=0 | chksum=FD74 | expected=FD74 | chksum ok=1 | "
            "eoi=\\r | "
            "kind=other | polled=0x2001 | foreign=0 | verdict=accepted without a reading: no status byte in "
            "INFO | "
            "answer=1",
        true},
       {"poll", 400'000, tx, poll, kPoll},
       {"the status only", 430'000, rx, Close(Body(0x2001, 0, 2, "05")),
        "src=0x2001 | dst=unit | info=Frame 0x2001 CID1 00 CID2/RTN 02" + kIn +
            "soi=~ | ver=0x20 | adr=0x01 | address=0x2001 | cid1=0x00 | cid2=0x02 | length=0xe002 | "
            "lchksum=0x0e | "
            "lenid=2 | length ok=1 | INFO=05 | INFO bytes=1 | chksum=FD3F | expected=FD3F | chksum ok=1 | "
            "eoi=\\r | "
            "kind=other | polled=0x2001 | foreign=0 | "
            "verdict=accepted without a reading: status stored, no temperature in INFO | answer=1 | stored "
            "status=5"},
       {"poll", 500'000, tx, poll, kPoll},
       {"9 INFO characters", 530'000, rx, Close(Body(0x2001, 0, 2, "0500000A2")),
        "src=0x2001 | dst=unit | info=Frame 0x2001 CID1 00 CID2/RTN 02" + kIn +
            "soi=~ | ver=0x20 | adr=0x01 | address=0x2001 | cid1=0x00 | cid2=0x02 | length=0x7009 | "
            "lchksum=0x07 | "
            "lenid=9 | length ok=1 | INFO=0500000A2 | INFO bytes=4 | chksum=FBE3 | expected=FBE3 | chksum "
            "ok=1 | "
            "eoi=\\r | kind=other | polled=0x2001 | foreign=0 | "
            "verdict=accepted without a reading: status stored, no temperature in INFO | answer=1 | stored "
            "status=5"},
       {"poll", 600'000, tx, poll, kPoll},
       {"6 INFO bytes", 630'000, rx, Close(Body(0x2001, 0, 2, "0300000A2B7F")),
        "src=0x2001 | dst=unit | info=Frame 0x2001 CID1 00 CID2/RTN 02" + kIn +
            "soi=~ | ver=0x20 | adr=0x01 | address=0x2001 | cid1=0x00 | cid2=0x02 | length=0x400c | "
            "lchksum=0x04 | "
            "lenid=12 | length ok=1 | INFO=0300000A2B7F | INFO bytes=6 | chksum=FB1F | expected=FB1F | "
            "chksum ok=1 | "
            "eoi=\\r | kind=other | polled=0x2001 | foreign=0 | verdict=accepted with a reading | answer=1 | "
            "stored status=3 | stored temperature=26.03"},
       {"poll", 700'000, tx, poll, kPoll},
       {"LCHKSUM wrong", 730'000, rx, Close(Body(0x2001, 0, 2, "000000091A", 0x100A)),
        "src=0x2001 | dst=unit | info=Reading 0x2001: status 0, 23.30 C [LENGTH mismatch]" + kIn +
            "soi=~ | ver=0x20 | adr=0x01 | address=0x2001 | cid1=0x00 | cid2=0x02 | length=0x100a | "
            "lchksum=0x01 | "
            "lenid=10 | length ok=0 | INFO=000000091A | INFO bytes=5 | chksum=FBAE | expected=FBAE | chksum "
            "ok=1 | "
            "eoi=\\r | kind=reading | status=0 | raw=2330 | temperature=23.3 | polled=0x2001 | foreign=0 | "
            "verdict=accepted with a reading | answer=1 | stored status=0 | stored temperature=23.3 | "
            "expert=LENGTH does not match INFO" ERROR MALFORMED,
        true},
       {"poll", 800'000, tx, poll, kPoll},
       {"LENID wrong", 830'000, rx, Close(Body(0x2001, 0, 2, "000000091A", tools::LengthWord(12))),
        "src=0x2001 | dst=unit | info=Reading 0x2001: status 0, 23.30 C [LENGTH mismatch]" + kIn +
            "soi=~ | ver=0x20 | adr=0x01 | address=0x2001 | cid1=0x00 | cid2=0x02 | length=0x400c | "
            "lchksum=0x04 | "
            "lenid=12 | length ok=0 | INFO=000000091A | INFO bytes=5 | chksum=FBA9 | expected=FBA9 | chksum "
            "ok=1 | "
            "eoi=\\r | kind=reading | status=0 | raw=2330 | temperature=23.3 | polled=0x2001 | foreign=0 | "
            "verdict=accepted with a reading | answer=1 | stored status=0 | stored temperature=23.3 | "
            "expert=LENGTH does not match INFO" ERROR MALFORMED},
       {"poll", 900'000, tx, poll, kPoll},
       {"CR LF", 930'000, rx, own + "\n",
        kOwnHead + kIn + Replace(kOwnFields, "eoi=\\r", "eoi=\\r\\n") + kAccepted, true},
       {"poll", 1'000'000, tx, poll, kPoll},
       {"CR CR", 1'030'000, rx, own + "\r",
        kOwnHead + kIn + Replace(kOwnFields, "eoi=\\r", "eoi=\\r\\x0D") + kAccepted},
       {"poll", 1'100'000, tx, poll, kPoll},
       {"CR A", 1'130'000, rx, own + "A",
        kOwnHead + kIn + Replace(kOwnFields, "eoi=\\r", "eoi=\\r\\x41") + kAccepted},
       {"poll", 1'200'000, tx, poll, kPoll},
       {"lower-case checksum", 1'230'000, rx, lower,
        kOwnHead + kIn + Replace(kOwnFields, "chksum=FBAE", "chksum=fbae") + kAccepted},
       {"poll", 1'300'000, tx, poll, kPoll},
       {"mixed-case checksum", 1'330'000, rx, mixed,
        kOwnHead + " [" + kMixed + "]" + kIn +
            Replace(Replace(kOwnFields, "chksum=FBAE", "chksum=FBaE"), "chksum ok=1", "chksum ok=0") +
            " | verdict=rejected: " + kMixed + " | answer=2 | expert=" + kMixed + ERROR CHECKSUM,
        true},
       {"poll", 1'400'000, tx, poll, kPoll},
       {"response code 04", 1'430'000, rx, Close(Body(0x2001, 0, 4, "")),
        "src=0x2001 | dst=unit | info=Frame 0x2001 CID1 00 CID2/RTN 04" + kIn +
            "soi=~ | ver=0x20 | adr=0x01 | address=0x2001 | cid1=0x00 | cid2=0x04 | length=0x0000 | "
            "lchksum=0x00 | "
            "lenid=0 | length ok=1 | chksum=FDB9 | expected=FDB9 | chksum ok=1 | eoi=\\r | kind=other | "
            "polled=0x2001 | foreign=0 | verdict=accepted without a reading: response code 04 | answer=1"},
       {"poll", 1'500'000, tx, poll, kPoll},
       {"CID1 01", 1'530'000, rx, Close(Body(0x2001, 1, 2, "0000000A2B")),
        "src=0x2001 | dst=unit | info=Frame 0x2001 CID1 01 CID2/RTN 02" + kIn +
            "soi=~ | ver=0x20 | adr=0x01 | address=0x2001 | cid1=0x01 | cid2=0x02 | length=0x600a | "
            "lchksum=0x06 | "
            "lenid=10 | length ok=1 | INFO=0000000A2B | INFO bytes=5 | chksum=FB9E | expected=FB9E | chksum "
            "ok=1 | "
            "eoi=\\r | kind=other | polled=0x2001 | foreign=0 | verdict=accepted with a reading | answer=1 | "
            "stored status=0 | stored temperature=26.03"},
       {"poll", 1'600'000, tx, poll, kPoll},
       {"not hexadecimal", 1'630'000, rx, "~2001000200G" + own.substr(12),
        "src=line | dst=unit | info=Malformed frame | direction=reaches the unit | soi=~ | "
        "verdict=rejected: character 11 is not a hexadecimal digit | answer=2 | "
        "expert=Frame too short or not hexadecimal" ERROR MALFORMED,
        true},
       // Every character up to the EOI is checked, the CHKSUM's last too:
       // not hexadecimal before the sum is compared.
       {"poll", 1'650'000, tx, poll, kPoll},
       {"the CHKSUM's last character not hexadecimal", 1'680'000, rx, own.substr(0, 26) + "G\r",
        "src=line | dst=unit | info=Malformed frame | direction=reaches the unit | soi=~ | "
        "verdict=rejected: character 26 is not a hexadecimal digit | answer=2 | "
        "expert=Frame too short or not hexadecimal" ERROR MALFORMED},
       {"poll", 1'700'000, tx, poll, kPoll},
       {"too short, LF for CR", 1'730'000, rx, "~2001000200\n",
        "src=line | dst=unit | info=Malformed frame [ends in LF, no end character CR: the driver waits for "
        "more] | "
        "direction=reaches the unit | soi=~ | "
        "verdict=incomplete: fewer than 18 characters, the driver waits for more | answer=3 | "
        "expert=Frame too short or not hexadecimal" ERROR MALFORMED},
       {"poll", 1'800'000, tx, poll, kPoll},
       {"no SOI", 1'830'000, rx, own.substr(1),
        "src=line | dst=unit | info=Noise, 27 bytes | direction=reaches the unit | "
        "noise=32303031303030323630304130303030303030383539464241450d | kind=noise | "
        "verdict=rejected: no start character ~ in front | answer=2"},
       {"poll", 1'900'000, tx, poll, kPoll},
       // recv_buf's 4096 characters, and one more: the capture keeps 4096
       // bytes of a packet, the CR left out.
       {"4096 characters", 1'930'000, rx, Close(Body(0x2001, 0, 0, long_info)),
        "src=0x2001 | dst=unit | info=Frame 0x2001 CID1 00 CID2/RTN 00" + kIn +
            "soi=~ | ver=0x20 | adr=0x01 | address=0x2001 | cid1=0x00 | cid2=0x00 | length=0x5fee | "
            "lchksum=0x05 | "
            "lenid=4078 | length ok=1 | INFO=" +
            long_info +
            " | INFO bytes=2039 | chksum=00D8 | expected=00D8 | chksum ok=1 | eoi=\\r | kind=other | "
            "polled=0x2001 | foreign=0 | verdict=accepted without a reading: response code 00 | answer=1"},
       {"poll", 2'000'000, tx, poll, kPoll},
       {"4097 characters", 2'030'000, rx, Close(Body(0x2001, 0, 0, long_info + "0")),
        "src=0x2001 | dst=unit | info=Frame 0x2001 CID1 00 CID2/RTN 00" + kIn +
            "soi=~ | ver=0x20 | adr=0x01 | address=0x2001 | cid1=0x00 | cid2=0x00 | length=0x4fef | "
            "lchksum=0x04 | "
            "lenid=4079 | length ok=1 | INFO=" +
            long_info +
            "0 | INFO bytes=2039 | chksum=00A8 | expected=00A8 | chksum ok=1 | kind=other | "
            "polled=0x2001 | foreign=0 | verdict=incomplete: no end character CR, the driver waits for more "
            "| "
            "answer=3 | expert=No end character CR" WARN MALFORMED},
       {"poll of 0x25FF", 2'100'000, tx, tools::PollFrame(0x25FF),
        "src=unit | dst=0x25FF | info=Poll 0x25FF | direction=the unit sends | "
        "soi=~ | ver=0x25 | adr=0xff | address=0x25ff | cid1=0x00 | cid2=0x02 | length=0x8008 | lchksum=0x08 "
        "| "
        "lenid=8 | length ok=1 | INFO=00000000 | INFO bytes=4 | chksum=FBFB | expected=FBFB | chksum ok=1 | "
        "eoi=\\r | "
        "kind=poll"},
       {"reading of 0x25FF", 2'130'000, rx, tools::ReadingFrame(0x25FF, 0xA5, 0x1234),
        "src=0x25FF | dst=unit | info=Reading 0x25FF: status 165, 46.60 C" + kIn +
            "soi=~ | ver=0x25 | adr=0xff | address=0x25ff | cid1=0x00 | cid2=0x02 | length=0x600a | "
            "lchksum=0x06 | "
            "lenid=10 | length ok=1 | INFO=A500001234 | INFO bytes=5 | chksum=FB74 | expected=FB74 | chksum "
            "ok=1 | "
            "eoi=\\r | kind=reading | status=165 | raw=4660 | temperature=46.6 | polled=0x25ff | foreign=0 | "
            "verdict=accepted with a reading | answer=1 | stored status=165 | stored temperature=46.6"}},
      // A shared line: no direction, no verdict and no wait that ends; a
      // poll is the unit's, any other frame the device's.
      {{"poll", 0, bus, poll, "src=unit | dst=0x2001 | info=Poll 0x2001 | " + kPollFields},
       {"reply", 30'000, bus, own, kOwnHead + " | " + kOwnFields + " | polled=0x2001 | foreign=0"},
       {"noise", 100'000, bus, noise,
        "src=unit | dst=line | info=Noise, 3 bytes | noise=ff0055 | kind=noise"},
       {"another device's, after the six ticks", 5'000'000, bus, other,
        "src=0x2002 | dst=unit | info=Reading 0x2002: status 0, 19.99 C [another device's: the poll is for "
        "0x2001] | " +
            kOtherFields +
            " | polled=0x2001 | foreign=1 | expert=Another device's frame: the driver rejects it and waits "
            "on" WARN SEQUENCE}},
  };
  // The capture stays in this directory for both runs of tshark, so the object stands in the
  // outermost scope of the test.
  const e2e::TempDir work;
  // With an empty path the capture's name would become /dissector.pcapng, in the root directory;
  // the test stops before that.
  ASSERT_FALSE(work.path().empty());
  const std::string pcap = work.path() + "/dissector.pcapng";
  monitor::PcapWriter w;
  // The writer reports with a text, and the empty one means success, so comparing with "" puts the
  // reason into the failure message.
  ASSERT_EQ(w.Open(pcap), "");
  // The rows of the scenarios in one flat list, in the order they are written. The pointers lead
  // into scenarios, which is const and lives to the end of the test, so they stay valid.
  std::vector<const Packet*> packets;
  std::string trees;  // the frame numbers of the trees compared
  // The first scenario has to stay first: its packets are expected to be judged as before any
  // poll, and the state the dissector keeps runs on through the whole capture. The later ones up
  // to the shared line begin with a packet the unit sends, most of them with a poll that starts a
  // wait of its own.
  for (std::size_t i = 0; i < scenarios.size(); ++i) {
    // By reference, since the address of the row itself is kept below; a copy would be gone after
    // its round.
    for (const Packet& p : scenarios[i]) {
      // Scenario 3 starts 30 s after kStart, and its packet with at_us 999'999 stands at 30.999999
      // s. The waits in the table end at most 2.6 s after their poll and the latest row is at 5 s,
      // so ten seconds keep the scenarios apart. A row later than that would run into the next
      // one.
      w.Add(kStart + static_cast<std::int64_t>(i) * 10 * kSecond + p.at_us, p.channel, p.bytes);
      packets.push_back(&p);
      // The packet is already in the list, so the size is its frame number, which tshark counts
      // from 1. The result is a list such as 1,2,4, ready for the braces of the display filter.
      if (p.tree) trees += (trees.empty() ? "" : ",") + std::to_string(packets.size());
    }
  }
  // Closed before tshark opens the file, so that the whole capture is there to be read; an error
  // in writing shows here and not as packets missing later.
  ASSERT_EQ(w.Close(), "");

  // A line for each packet, its columns separated by tabs and several values of one field joined
  // by semicolons. The values contain commas, " | " and spaces, but no tab, so a tab splits them
  // without doubt. The EOI is printed as the visible text \r\n and not as a real line break, which
  // keeps each packet on one line.
  std::vector<std::string> args = {T0225_TSHARK,
                                   "-r",
                                   pcap,
                                   "-X",
                                   "lua_script:" T0225_DISSECTOR,
                                   "-T",
                                   "fields",
                                   "-E",
                                   "separator=/t",
                                   "-E",
                                   "aggregator=;",
                                   "-e",
                                   "_ws.col.Protocol"};
  // tshark prints the columns in the order of the -e options, so the order of kFields is the order
  // of the values read back below. The protocol column was asked for first and shifts them by one.
  for (const auto& f : kFields) {
    args.push_back("-e");
    args.push_back(f.first);
  }
  // A single pass: the dissector works out the wait while it meets the packets for the first time,
  // in capture order. The run for the trees below takes two passes and must come to the same
  // verdicts.
  const e2e::Outcome t = e2e::Run(args, e2e::Millis{60000});
  // Fatal, with what tshark wrote to its error output as the message; comparing the lines of a
  // failed run would only bury the cause.
  ASSERT_EQ(t.exit_code, 0) << t.err;
  std::vector<std::string> lines = Split(t.out, '\n');
  // The output ends in a line break, so the last part is empty and is taken off. If it is not
  // empty, the output was cut short.
  ASSERT_EQ(lines.back(), "");
  lines.pop_back();
  // Fatal, because the loop uses one index for the lines and for the packets; with a line too few
  // or too many the rows would be compared with the wrong packets.
  ASSERT_EQ(lines.size(), packets.size()) << t.out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Each failure within this round names the frame number, as Wireshark shows it, and the row's
    // own description.
    SCOPED_TRACE("packet " + std::to_string(i + 1) + ", " + packets[i]->what);
    const std::vector<std::string> values = Split(lines[i], '\t');
    // One column more than kFields, for the protocol. Absent fields still have their empty column,
    // so another count means that a value held a tab or that the options and kFields differ.
    ASSERT_EQ(values.size(), kFields.size() + 1) << lines[i];
    // The protocol is the same for each packet and is checked here once for all rows, so the rows
    // need not name it.
    EXPECT_EQ(values[0], "T0225");
    // The line put back into the form the rows are written in, so that a failure shows the two
    // texts side by side with names and not bare columns.
    std::string got;
    for (std::size_t k = 0; k < kFields.size(); ++k) {
      // An absent field prints as an empty column and leaves no trace in got, as it has none in
      // the rows. A field that is present but has an empty value looks the same.
      if (values[k + 1].empty()) continue;
      // The separator goes before each field but the first; k + 1 steps over the protocol column.
      // A packet of noise from the unit gives src=unit | dst=line | info=Noise, 3 bytes and so on.
      got += std::string(got.empty() ? "" : " | ") + kFields[k].second + "=" + values[k + 1];
    }
    // Not fatal, so one run reports each packet that differs.
    EXPECT_EQ(got, packets[i]->fields);
  }

  // The trees of a few, every label, value and the bytes each stands for,
  // from tshark's second pass (-2), as Wireshark shows a packet again: what
  // the wait made of each packet in capture order is read back.
  const e2e::Outcome pdml = e2e::Run({T0225_TSHARK, "-2", "-r", pcap, "-X", "lua_script:" T0225_DISSECTOR,
                                      "-T", "pdml", "-J", "t0225", "-Y", "frame.number in {" + trees + "}"},
                                     e2e::Millis{60000});
  // The display filter picks only what is printed. The packets it leaves out, the unmarked polls
  // among them, are still dissected, so the verdicts in the printed trees rest on the whole
  // capture.
  ASSERT_EQ(pdml.exit_code, 0) << pdml.err;
  // One comparison for the text, the order and the number of the trees. They come in capture
  // order, so a new marked row, or a scenario moved to another place, needs the same change in
  // kTrees.
  EXPECT_EQ(Tree(pdml.out), kTrees);
#endif
}

// The dissector's numbers are the facts beside it, as the build writes them
// from the C++ headers: with t0225_facts.lua saying recv_buf holds 27
// characters and the timeout comes at the third wait tick of 100 ms, a
// reading of 28 characters is too long for recv_buf, a reply 350 ms after
// its poll comes after the timeout, and the preference's default tick is
// 100 ms.
TEST(Dissector, TakesItsNumbersFromTheFactsBesideIt) {
#ifndef T0225_TSHARK
  // As in the first test: without tshark in the build nothing below is compiled.
  GTEST_SKIP() << "tshark is not installed (scripts/deps installs it): the dissector is not checked";
#else
  // It holds everything this test runs on: the changed facts, a link to the dissector and the
  // capture. The facts the build wrote are only read.
  const e2e::TempDir work;
  ASSERT_FALSE(work.path().empty());
  const std::string dir = work.path();
  // The directory of the dissector, cut at the last slash of its path, with the name of the facts
  // file put after it; the path the build gives must therefore contain a slash.
  const std::string facts_path =
      std::string(T0225_DISSECTOR).substr(0, std::string(T0225_DISSECTOR).rfind('/')) + "/t0225_facts.lua";
  std::ifstream in(facts_path);
  // The file is a product of the build; if it is not there, the path in the message tells where it
  // was looked for.
  ASSERT_TRUE(in) << facts_path;
  std::stringstream facts;
  facts << in.rdbuf();
  std::string text = facts.str();
  // Three changes to the text of the real file, so that the rest of it stays as the build wrote
  // it. They are matched to the letter, spaces and comma included: another layout of the facts
  // file needs the same change here.
  for (const auto& [from, to] :
       std::vector<std::pair<std::string, std::string>>{{"recv_capacity = 4096,", "recv_capacity = 27,"},
                                                        {"wait_tick_ms = 200,", "wait_tick_ms = 100,"},
                                                        {"timeout_waits = 6,", "timeout_waits = 3,"}}) {
    // Replace says nothing when it finds no match, and the test would go on with the old number
    // and fail far from the cause; this stops at the fact that is missing.
    ASSERT_NE(text.find(from), std::string::npos) << from << " not in " << facts_path;
    text = Replace(text, from, to);
  }
  // The stream is a temporary and is destroyed at the end of this statement, which writes the text
  // out and closes the file before tshark can read it.
  std::ofstream(dir + "/t0225_facts.lua") << text;
  // A link and not a copy: tshark loads the script under its path in this directory, beside the
  // changed facts. The expected output below can come about only if the dissector looks for its
  // facts beside the path it was loaded by, not beside the file the link leads to.
  ASSERT_EQ(symlink(T0225_DISSECTOR, (dir + "/t0225.lua").c_str()), 0);

  using tools::Channel;
  const std::string poll = tools::PollFrame(0x2001);
  const std::string reading = tools::ReadingFrame(0x2001, 0, 2137);
  // 1 + 12 + 10 + 4 + 1 = 28 characters, just one more than the changed recv_capacity of 27. The
  // expected verdict rests on it, so the length is checked first.
  ASSERT_EQ(reading.size(), 28u);
  const std::string pcap = dir + "/facts.pcapng";
  monitor::PcapWriter w;
  ASSERT_EQ(w.Open(pcap), "");
  w.Add(kStart, Channel::kTx, poll);
  // Within the changed wait of 3 x 100 = 300 ms, so this reading gets a verdict, and the verdict
  // is on its length.
  w.Add(kStart + 250'000, Channel::kRx, reading);
  // A second poll, a second after the first, starts a wait of its own, so what became of the first
  // reading does not touch the next one.
  w.Add(kStart + kSecond, Channel::kTx, poll);
  // After 300 ms but well within the 1.2 s of the unchanged facts. Both changes are needed to make
  // it late: a tick of 100 ms with six waits, or 200 ms with three, would end at 600 ms, and the
  // reading would be in time.
  w.Add(kStart + kSecond + 350'000, Channel::kRx, reading);
  ASSERT_EQ(w.Close(), "");
  // Only the two fields that tell the cases apart: a packet has a verdict or is unsolicited, not
  // both. With | between them a poll, which has neither, prints as a lone |, the verdict stands
  // before it and the unsolicited text after it.
  const e2e::Outcome t =
      e2e::Run({T0225_TSHARK, "-r", pcap, "-X", "lua_script:" + dir + "/t0225.lua", "-T", "fields", "-E",
                "separator=|", "-e", "t0225.verdict", "-e", "t0225.unsolicited"},
               e2e::Millis{60000});
  ASSERT_EQ(t.exit_code, 0) << t.err;
  // Four lines for poll, reading, poll, reading. The 27 in the verdict shows that the changed fact
  // is used for the words too and not only for the comparison.
  EXPECT_EQ(t.out,
            "|\n"
            "rejected: longer than the 27 characters of recv_buf|\n"
            "|\n"
            "|no poll waits for it: the host does not read it\n");
  // -G stands first: tshark loads the script all the same.
  const e2e::Outcome prefs = e2e::Run(
      {T0225_TSHARK, "-G", "defaultprefs", "-X", "lua_script:" + dir + "/t0225.lua"}, e2e::Millis{60000});
  // This run reads no capture; it only lists the preferences with their defaults, the one the
  // script registers among them.
  ASSERT_EQ(prefs.exit_code, 0) << prefs.err;
  // tshark puts a # before a preference that stands at its default. The line break in the searched
  // text ends the number, so 1000 would not pass for 100.
  EXPECT_NE(prefs.out.find("#t0225.wait_tick: 100\n"), std::string::npos) << prefs.out;
#endif
}

}  // namespace
