// SPDX-License-Identifier: MIT
// Frames and noise split from a byte stream, captures written and read
// back, and the replies a capture holds for each poll.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "tools/common/capture.h"
#include "tools/common/fields.h"
#include "tools/common/frame_view.h"
#include "tools/common/splitter.h"
#include "tools/common/text.h"
#include "tools/sensor_sim/replay.h"

namespace {

using tools::Piece;

// These tests pin down the path from raw bytes to replies. The first group feeds timed chunks to a
// Splitter and compares the frames, cut frames and noise that come out, with their times and
// stream offsets. The second group writes captures with CaptureWriter, reads them back with
// ReadCapture, and checks the file's text and the reader's error messages; each of these tests
// uses a file of its own, named after the process, and removes it at its end. The last test builds
// captures in memory and checks what RepliesOf makes of them.
struct Fed {
  // One time stands for the whole chunk, in microseconds, so a frame that arrives within one chunk
  // has the same first and last time.
  std::int64_t us;
  std::string bytes;
};

// Runs the chunks through a fresh Splitter in the order given, collecting the pieces in one
// vector. An expire_at of 0 or more ends the run with Expire at that time, which may leave bytes
// held inside the splitter; the default of -1 ends it with Finish, which hands out what is left, a
// frame without its CR included.
std::vector<Piece> Split(const std::vector<Fed>& chunks, std::int64_t hold_us, std::int64_t expire_at = -1) {
  tools::Splitter s(hold_us);
  std::vector<Piece> out;
  for (const Fed& c : chunks)
    s.Feed(c.us, reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size(), &out);
  if (expire_at >= 0) {
    s.Expire(expire_at, &out);
  } else {
    s.Finish(&out);
  }
  return out;
}

// In the first case the poll is spread over chunks at 10 and 20 with noise around it: "ab" is
// timed 10 to 10, the frame 10 to 20, and "xy" 20 to 20. The deadline cases use a hold of 5 after
// a CR at 10, so Expire at 15 gives the frame and Expire at 14 gives nothing.
TEST(Splitter, FramesNoiseLfAndCutFrames) {
  const std::string poll = oracle::Frame("20010002800800000000");
  struct Case {
    const char* name;
    std::vector<Fed> chunks;
    std::int64_t hold_us;
    std::int64_t expire_at;           // -1: Finish
    std::vector<std::string> pieces;  // "F:" frame, "C:" cut frame, "N:" noise
    // Expected times of each piece's first and last byte, parallel to pieces: entry i of all three
    // vectors describes the same piece, so they must be equally long.
    std::vector<std::int64_t> first, last;
  };
  const std::vector<Case> cases = {
      {"noise, a frame, noise",
       {{10, "ab" + poll.substr(0, 5)}, {20, poll.substr(5) + "xy"}},
       5,
       -1,
       {"N:ab", "F:" + poll, "N:xy"},
       {10, 10, 20},
       {10, 20, 20}},
      {"a LF after the CR belongs to the frame, also in the next chunk",
       {{10, poll}, {12, "\n~"}},
       5,
       -1,
       {"F:" + poll + "\n", "C:~"},
       {10, 12},
       {12, 12}},
      {"another byte after the CR is noise",
       {{10, poll + "z"}},
       5,
       -1,
       {"F:" + poll, "N:z"},
       {10, 10},
       {10, 10}},
      {"a held frame is complete at its deadline", {{10, poll}}, 5, 15, {"F:" + poll}, {10}, {10}},
      {"before its deadline it is still held", {{10, poll}}, 5, 14, {}, {}, {}},
      {"without a hold it is complete at its CR", {{10, poll}}, 0, 10, {"F:" + poll}, {10}, {10}},
      {"a ~ before the CR cuts the frame short",
       {{10, "~2001"}, {30, poll}},
       5,
       -1,
       {"C:~2001", "F:" + poll},
       {10, 30},
       {10, 30}},
      {"a CR outside a frame is noise", {{10, "\r\r"}}, 5, -1, {"N:\r\r"}, {10}, {10}},
      {"4096 bytes without a CR",
       {{10, "~" + std::string(4095, 'A') + "BC\r"}},
       5,
       -1,
       {"C:~" + std::string(4095, 'A'), "N:BC\r"},
       {10, 10},
       {10, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Piece> got = Split(c.chunks, c.hold_us, c.expire_at);
    // This has to stop the test on a mismatch, because the loop below uses the index of got to
    // read the three expected vectors.
    ASSERT_EQ(got.size(), c.pieces.size());
    // The running sum of the sizes so far is where the next piece must start. With "ab" before a
    // 26-byte poll the offsets are 0, 2 and 28; a byte lost, repeated or handed out in the wrong
    // order would break the sequence.
    std::size_t offset = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
      const std::string kind = got[i].kind == Piece::kNoise ? "N:" : got[i].cut ? "C:" : "F:";
      EXPECT_EQ(kind + got[i].bytes, c.pieces[i]);
      EXPECT_EQ(got[i].first_us, c.first[i]);
      EXPECT_EQ(got[i].last_us, c.last[i]);
      EXPECT_EQ(got[i].offset, offset) << "pieces cover the stream without a gap";
      offset += got[i].bytes.size();
    }
  }
}

// Pieces as "F:", "C:" (a frame cut short, "L:" cut at a LF) or "N:" and
// their bytes, with the times of their first and last bytes.
std::string Shown(const std::vector<Piece>& pieces) {
  // The markers with a question mark stand for flag combinations that no expected string contains:
  // noise flagged as cut or as ended by a LF, and a LF end without a cut. Such a piece therefore
  // shows up as a mismatch instead of passing for a plain one. A space follows each piece, and no
  // pieces at all give an empty string.
  std::string out;
  for (const Piece& p : pieces) {
    const char* kind = p.kind == Piece::kNoise ? (p.cut || p.lf_end ? "N?:" : "N:")
                       : p.lf_end              ? (p.cut ? "L:" : "L?:")
                       : p.cut                 ? "C:"
                                               : "F:";
    out += kind + tools::Escape(p.bytes) + "@" + std::to_string(p.first_us) + "-" +
           std::to_string(p.last_us) + "+" + std::to_string(p.offset) + " ";
  }
  return out;
}

// Feeds one chunk without finishing, so that a test can look at the splitter's state between
// chunks. New pieces are appended to out and earlier ones stay there until the test clears it.
void FeedText(tools::Splitter* s, std::int64_t us, const std::string& bytes, std::vector<Piece>* out) {
  s->Feed(us, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out);
}

// Where a frame ends and noise begins, at every character that decides it.
TEST(Splitter, EveryBoundaryOfAFrame) {
  const std::string poll = oracle::Frame("20010002800800000000");  // 26 bytes
  struct Case {
    const char* name;
    std::vector<Fed> chunks;
    std::int64_t hold_us;
    std::string pieces;  // Shown, after Finish
  };
  // The LF at 31 comes after the held frame's deadline of 20 + 5 = 25 and still joins it, since
  // nothing called Expire in between: Feed does not apply the deadline by itself, and a caller
  // that wants it kept must call Expire. The last two cases stand on either side of the length
  // limit: "~", 4094 letters and CR make 4096 bytes, a whole frame, while "~" and 4096 letters
  // make 4097, cut after 4096 with one letter left over as noise at offset 4096.
  const std::vector<Case> cases = {
      {"CR CR: the second CR is noise",
       {{10, poll + "\r"}},
       5,
       "F:" + tools::Escape(poll) + "@10-10+0 N:\\r@10-10+26 "},
      {"noise between two frames",
       {{10, poll + "xy"}, {20, poll}},
       5,
       "F:" + tools::Escape(poll) + "@10-10+0 N:xy@10-10+26 F:" + tools::Escape(poll) + "@20-20+28 "},
      {"noise and a stray CR before a frame",
       {{10, std::string("\x00\r", 2)}, {11, poll}},
       5,
       "N:\\x00\\r@10-10+0 F:" + tools::Escape(poll) + "@11-11+2 "},
      {"a ~ in noise ends the noise, uncut", {{10, "ab~"}}, 5, "N:ab@10-10+0 C:~@10-10+2 "},
      {"a LF before the CR cuts the frame there", {{10, "~2001\nxy"}}, 5, "L:~2001\\n@10-10+0 N:xy@10-10+6 "},
      {"without a hold a LF after the CR is noise",
       {{10, poll + "\n"}},
       0,
       "F:" + tools::Escape(poll) + "@10-10+0 N:\\n@10-10+26 "},
      {"a frame held at the end is whole", {{10, poll}}, 5, "F:" + tools::Escape(poll) + "@10-10+0 "},
      {"a frame without its CR at the end is cut",
       {{10, poll.substr(0, 25)}},
       5,
       "C:" + tools::Escape(poll.substr(0, 25)) + "@10-10+0 "},
      {"a LF in the next chunk joins the held frame",
       {{10, poll.substr(0, 3)}, {20, poll.substr(3)}, {31, "\n"}},
       5,
       "F:" + tools::Escape(poll) + "\\n@10-31+0 "},
      {"4096 bytes ending in CR are a frame",
       {{10, "~" + std::string(4094, 'A') + "\r"}},
       5,
       "F:~" + std::string(4094, 'A') + "\\r@10-10+0 "},
      {"4097 bytes: cut at 4096",
       {{10, "~" + std::string(4096, 'A')}},
       5,
       "C:~" + std::string(4095, 'A') + "@10-10+0 N:A@10-10+4096 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Shown(Split(c.chunks, c.hold_us)), c.pieces);
  }
}

// A frame ending in CR is held for its LF from its last byte on: the
// deadline, the expiry and the releases one microsecond either side.
TEST(Splitter, HoldRunsFromTheLastByte) {
  const std::string poll = oracle::Frame("20010002800800000000");
  const std::string whole = "F:" + tools::Escape(poll) + "@10-20+0 ";
  {
    tools::Splitter s(5);
    std::vector<Piece> out;
    // A deadline of -1 means that no frame is being held; a caller must not take it for a time.
    EXPECT_EQ(s.Deadline(), -1);
    FeedText(&s, 10, poll.substr(0, 10), &out);
    EXPECT_EQ(s.Deadline(), -1) << "no CR yet";
    FeedText(&s, 20, poll.substr(10), &out);
    // The hold counts from the chunk that brought the CR: 20 + 5 = 25, not 10 + 5 from the frame's
    // start.
    EXPECT_EQ(s.Deadline(), 25);
    s.Expire(24, &out);
    EXPECT_EQ(Shown(out), "");
    s.Expire(25, &out);
    EXPECT_EQ(Shown(out), whole);
    EXPECT_EQ(s.Deadline(), -1);
  }
  {
    tools::Splitter s(5);
    std::vector<Piece> out;
    FeedText(&s, 10, poll.substr(0, 10), &out);
    FeedText(&s, 20, poll.substr(10), &out);
    // ReleaseHeld compares its time with the frame's last byte, not with the deadline: 19 is
    // before that byte at 20 and releases nothing, while 20 releases the frame although its hold
    // would run until 25.
    s.ReleaseHeld(19, &out);
    EXPECT_EQ(Shown(out), "");
    s.ReleaseHeld(20, &out);
    EXPECT_EQ(Shown(out), whole);
  }
  {
    // A frame still open is neither released nor expired; noise is.
    tools::Splitter s(5);
    std::vector<Piece> out;
    FeedText(&s, 10, "zz", &out);
    // Pending noise is left alone by both ReleaseHeld and Expire, however late the time; it takes
    // ReleaseNoise, or Release as further down, to hand it out before a frame begins or the stream
    // ends.
    s.ReleaseHeld(100, &out);
    s.Expire(100, &out);
    EXPECT_EQ(Shown(out), "");
    s.ReleaseNoise(&out);
    EXPECT_EQ(Shown(out), "N:zz@10-10+0 ");
    out.clear();
    FeedText(&s, 20, "~2001", &out);
    // With only "~2001" fed, none of the four calls may hand out anything: giving up the start of
    // a frame here would split it, and the rest fed at 30 could no longer complete it.
    s.ReleaseNoise(&out);
    s.Release(&out);
    s.ReleaseHeld(100, &out);
    s.Expire(100, &out);
    EXPECT_EQ(Shown(out), "");
    // The poll's first five characters are the "~2001" fed at 20, so this completes the same
    // frame. Its deadline is 30 + 5 = 35, and its offset is 2 because "zz" came before it.
    FeedText(&s, 30, poll.substr(5), &out);
    ASSERT_EQ(s.Deadline(), 35);
    s.ReleaseNoise(&out);
    EXPECT_EQ(Shown(out), "") << "a held frame stays held for noise";
    s.Release(&out);
    EXPECT_EQ(Shown(out), "F:" + tools::Escape(poll) + "@20-30+2 ");
    out.clear();
    FeedText(&s, 40, "q", &out);
    s.Release(&out);
    // Offsets go on counting through releases: 2 bytes of noise and the 26-byte frame put "q" at
    // 28.
    EXPECT_EQ(Shown(out), "N:q@40-40+28 ");
  }
}

TEST(Capture, WrittenAndReadBackExactly) {
  // Of this process alone: builds of other presets run the same test.
  const std::string path = ::testing::TempDir() + "/capture_test." + std::to_string(::getpid()) + ".cap";
  // Each byte value once, then a space, a backslash and a space. NUL, CR, LF and the backslash
  // must survive the escaping, and the trailing space shows that the reader does not trim a line's
  // end. The NUL is why the length is passed along with the pointer below.
  const std::string all_bytes = [] {
    std::string s;
    for (int b = 0; b < 256; ++b) s += static_cast<char>(b);
    return s + " \\ ";
  }();
  {
    tools::CaptureWriter w;
    ASSERT_EQ(w.Open(path, 1797820629123456, std::chrono::microseconds(166667), "a test"), "");
    w.Add(1, tools::Channel::kTx, reinterpret_cast<const unsigned char*>("~\r"), 2);
    w.Add(2000001, tools::Channel::kRx, reinterpret_cast<const unsigned char*>(all_bytes.data()),
          all_bytes.size());
    w.Add(2000002, tools::Channel::kBus, reinterpret_cast<const unsigned char*>("  x "), 4);
    w.End(3500000);
  }
  tools::Capture c;
  std::string err;
  ASSERT_TRUE(tools::ReadCapture(path, &c, &err)) << err;
  EXPECT_EQ(c.start_unix_us, 1797820629123456);
  const tools::WallClock::time_point start{std::chrono::microseconds(c.start_unix_us)};
  // The same instant at six decimals and at the default of three; the file needs the six to give
  // back the microseconds checked above.
  EXPECT_EQ(tools::IsoTime(start, 6), "2026-12-21T02:37:09.123456Z");
  EXPECT_EQ(tools::IsoTime(start), "2026-12-21T02:37:09.123Z");
  // A wait tick of a sixth of 1000 ms keeps its microseconds.
  EXPECT_EQ(c.wait_tick.count(), 166667);
  EXPECT_EQ(c.end_us, 3500000);
  ASSERT_EQ(c.chunks.size(), 3u);
  EXPECT_EQ(c.chunks[0].us, 1);
  EXPECT_EQ(c.chunks[0].channel, tools::Channel::kTx);
  EXPECT_EQ(c.chunks[1].bytes, all_bytes);
  EXPECT_EQ(c.chunks[1].channel, tools::Channel::kRx);
  EXPECT_EQ(c.chunks[2].bytes, "  x ");
  EXPECT_EQ(c.chunks[2].channel, tools::Channel::kBus);

  const std::vector<std::pair<std::string, std::string>> bad = {
      {"", "empty"},
      {"# t0225-capture 2\n", "not a capture"},
      {"# t0225-capture 1\n0.000001 bus ~\n", "no '# start' line"},
      {"# t0225-capture 1\n# start 2026-12-21T02:37:09.123456Z\n0.1 bus ~\n", ":3: a time not as seconds"},
      {"# t0225-capture 1\n# start 2026-12-21T02:37:09.123456Z\n0.000001 tap ~\n", ":3: channel 'tap'"},
      {"# t0225-capture 1\n# start 2026-12-21T02:37:09.123456Z\n0.000002 bus ~\n0.000001 bus ~\n",
       ":4: a time earlier"},
      {"# t0225-capture 1\n# start 2026-12-21T02:37:09.123456Z\n0.000001 bus \\q\n",
       ":3: unknown escape \\q"},
      {"# t0225-capture 1\n# wait-tick 0.5\n", ":2: a wait tick not 1 to 60000 ms"},
      {"# t0225-capture 1\n# wait-tick 20.0001\n", ":2: a wait tick not 1 to 60000 ms"},
      {"# t0225-capture 1\n# wait-tick 0x10\n", ":2: a wait tick not 1 to 60000 ms"},
      {"# t0225-capture 1\n# wait-tick 60001\n", ":2: a wait tick not 1 to 60000 ms"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.second);
    { std::ofstream(path) << b.first; }
    // The temporary stream above is destroyed at the end of its own statement, so the text is
    // flushed and the file closed before it is read here. Opening it again for the next case
    // truncates it.
    EXPECT_FALSE(tools::ReadCapture(path, &c, &err));
    EXPECT_NE(err.find(b.second), std::string::npos) << err;
  }
  std::remove(path.c_str());
}

// Returns the file's bytes as they are, line ends included. A file that cannot be opened gives an
// empty string, which the comparison with the expected text then reports.
std::string FileText(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The capture's text whole, as a reader of the file (or a person) sees it.
TEST(Capture, WrittenTextWhole) {
  const std::string path = ::testing::TempDir() + "/capture_text_test." + std::to_string(::getpid()) + ".cap";
  {
    tools::CaptureWriter w;
    // The values are chosen for their formatting: a start one microsecond past the second must
    // keep its leading zeros as .000001, and 200000 microseconds must come out as a plain 200,
    // without decimals.
    ASSERT_EQ(
        w.Open(path, 1797820629000001, std::chrono::microseconds(200000), "frame-tool monitor x", "lib.so"),
        "");
    w.Add(0, tools::Channel::kTx, reinterpret_cast<const unsigned char*>("~\r"), 2);
    // Four bytes: a letter, a backslash, a space and the byte 1. The backslash is doubled and the
    // control byte becomes \x01, while the space is written as it is.
    w.Add(999999, tools::Channel::kRx, reinterpret_cast<const unsigned char*>("a\\ \x01"), 4);
    w.Add(1000000, tools::Channel::kBus, reinterpret_cast<const unsigned char*>("\n"), 1);
    // The length of 0 counts, not the text behind the pointer: an empty chunk writes no line,
    // which the reader would refuse with "no bytes".
    w.Add(1000001, tools::Channel::kBus, reinterpret_cast<const unsigned char*>("x"), 0);  // nothing
    EXPECT_EQ(w.End(12345678), "");
  }
  EXPECT_EQ(FileText(path),
            "# t0225-capture 1\n"
            "# start 2026-12-21T02:37:09.000001Z\n"
            "# wait-tick 200\n"
            "# frame-tool monitor x\n"
            "# driver lib.so\n"
            "0.000000 tx ~\\r\n"
            "0.999999 rx a\\\\ \\x01\n"
            "1.000000 bus \\n\n"
            "12.345678 end\n");
  std::remove(path.c_str());
}

// A capture's lines at the edges of what the reader takes.
TEST(Capture, ReaderAtTheEdges) {
  const std::string path = ::testing::TempDir() + "/capture_edge_test." + std::to_string(::getpid()) + ".cap";
  const std::string head = "# t0225-capture 1\n# start 2026-12-21T02:37:09.123456Z\n";
  struct Case {
    std::string text;
    std::string error;  // a part of the message; empty: read
    long long tick_us;  // -1: none
    std::size_t chunks;
    // -1 when the capture has no end line. 0 is a real end, so an end line must not be recognised
    // by a value above 0.
    long long end_us;
  };
  // A tick may have up to three decimals, filled up on the right: 166.5 is 166500 microseconds and
  // 166.66 is 166660. A chunk's time needs exactly six. The texts with a minus sign after the
  // point are there because a number parser that takes signs would accept them as digits. Equal
  // times on neighbouring lines are read; only a step backwards is an error. After the end line,
  // comments and blank lines may follow but chunks may not.
  const std::vector<Case> cases = {
      {head + "# wait-tick 1\n", "", 1000, 0, -1},
      {head + "# wait-tick 60000\n", "", 60000000, 0, -1},
      {head + "# wait-tick 0.999\n", ":3: a wait tick not 1 to 60000 ms", -1, 0, -1},
      {head + "# wait-tick 60000.001\n", ":3: a wait tick not 1 to 60000 ms", -1, 0, -1},
      {head + "# wait-tick 166.5\n", "", 166500, 0, -1},
      {head + "# wait-tick 166.66\n", "", 166660, 0, -1},
      {head + "# wait-tick 166.667\n", "", 166667, 0, -1},
      {head + "# wait-tick 1.\n", ":3: a wait tick not", -1, 0, -1},
      {head + "# wait-tick 1.-5\n", ":3: a wait tick not", -1, 0, -1},
      {head + "# wait-tick -1\n", ":3: a wait tick not", -1, 0, -1},
      {head + "0.000001 bus ~\n0.000001 rx \\r\n", "", -1, 2, -1},  // the same time twice
      {head + "1.000000 bus ~\n2.000000 end\n", "", -1, 1, 2000000},
      {head + "1.000000 bus ~\n2.000000 end\n# a comment\n\n", "", -1, 1, 2000000},
      {head + "1.000000 end\n1.000001 bus ~\n", ":4: a chunk after the end line", -1, 0, -1},
      {head + "0.000000 end\n0.000001 bus ~\n", ":4: a chunk after the end line", -1, 0, -1},  // an end at 0
      {head + "0.000000 end\n", "", -1, 0, 0},
      {head + "1.000000 bus ~\n0.999999 bus ~\n", ":4: a time earlier than the line before", -1, 0, -1},
      {head + "1.000000 bus ~\n# wait-tick 200\n", ":4: a header line after the first chunk", -1, 0, -1},
      {head + "1.00000 bus ~\n", ":3: a time not as seconds with six decimals", -1, 0, -1},
      {head + ".000001 bus ~\n", ":3: a time not as seconds with six decimals", -1, 0, -1},
      {head + "1.-00001 bus ~\n", ":3: a time not as seconds with six decimals", -1, 0, -1},
      {head + "1.-00000 bus ~\n", ":3: a time not as seconds with six decimals", -1, 0, -1},
      {head + "1.000000\n", ":3: no channel", -1, 0, -1},
      {head + "1.000000 bus\n", ":3: no bytes", -1, 0, -1},
      {head + "1.000000 bus \n", ":3: no bytes", -1, 0, -1},
      {head + "1.000000 end x\n", ":3: channel 'end' is not bus, tx, rx or end", -1, 0, -1},
      {head + "1.000000 TX ~\n", ":3: channel 'TX' is not bus, tx, rx or end", -1, 0, -1},
      {"# t0225-capture 1\n# start 2026-12-21T02:37:09.12345Z\n", ":2: a start time not as", -1, 0, -1},
      {"# t0225-capture 1\n# start 2026-12-21T02:37:09.123456\n", ":2: a start time not as", -1, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    { std::ofstream(path) << c.text; }
    tools::Capture cap;
    std::string err;
    // One check for both outcomes: the read must succeed exactly when the case names no error. The
    // numbers in a failing case are fillers and are not compared.
    EXPECT_EQ(tools::ReadCapture(path, &cap, &err), c.error.empty());
    if (c.error.empty()) {
      EXPECT_EQ(err, "");
      EXPECT_EQ(cap.wait_tick.count(), c.tick_us);
      EXPECT_EQ(cap.chunks.size(), c.chunks);
      EXPECT_EQ(cap.end_us, c.end_us);
    } else {
      EXPECT_NE(err.find(c.error), std::string::npos) << err;
    }
  }
  { std::ofstream(path) << head << "0.000001 rx \\r\n"; }
  tools::Capture cap;
  std::string err;
  ASSERT_TRUE(tools::ReadCapture(path, &cap, &err)) << err;
  ASSERT_EQ(cap.chunks.size(), 1u);
  EXPECT_EQ(cap.chunks[0].channel, tools::Channel::kRx);
  EXPECT_EQ(cap.chunks[0].us, 1);
  // The two characters \r in the file come back as the single CR byte.
  EXPECT_EQ(cap.chunks[0].bytes, "\r");
  EXPECT_EQ(cap.start_unix_us, 1797820629123456);
  std::remove(path.c_str());
}

// The driver a capture was recorded with: a "# driver" header line, read
// back; without one, none. Its text is a comment's: a chunk after it is
// read as ever.
TEST(Capture, DriverLine) {
  const std::string path =
      ::testing::TempDir() + "/capture_driver_test." + std::to_string(::getpid()) + ".cap";
  // The spaces, commas and parentheses matter: the reader must take the rest of the line as the
  // driver's text and not stop at the first word.
  const std::string driver =
      "/opt/lib/libtemperature0225.so (temperature0225 1.0.0 armhf (ARMv7), sha256 0a1b)";
  for (const std::string& given : {driver, std::string()}) {
    SCOPED_TRACE(given.empty() ? "no driver" : "a driver");
    {
      tools::CaptureWriter w;
      ASSERT_EQ(w.Open(path, 1797820629123456, std::chrono::microseconds(200000), "a test", given), "");
      w.Add(5, tools::Channel::kBus, reinterpret_cast<const unsigned char*>("~\r"), 2);
      w.End(10);
    }
    std::ifstream in(path);
    // The extra parentheses around the first iterator are needed; without them this line would
    // declare a function called text instead of reading the file.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // "# a test\n" is 9 characters long, so the driver line must start directly after the note's
    // line. With no driver given, the text must not hold such a line at all.
    EXPECT_EQ(text.find("# driver "), given.empty() ? std::string::npos : text.find("# a test\n") + 9)
        << text;
    tools::Capture c;
    std::string err;
    ASSERT_TRUE(tools::ReadCapture(path, &c, &err)) << err;
    EXPECT_EQ(c.driver, given);
    ASSERT_EQ(c.chunks.size(), 1u);
    EXPECT_EQ(c.chunks[0].bytes, "~\r");
  }
  std::remove(path.c_str());
}

// The bytes after each poll until the next one, with their delays; on a
// shared line the polls themselves are left out.
TEST(Capture, RepliesPollByPoll) {
  const std::string p1 = oracle::Frame("20010002800800000000"), p2 = oracle::Frame("00050002800800000000");
  const std::string r1 = oracle::Reading(0x2001, 0, 2450);
  tools::Capture tap;
  // Sent and received bytes have channels of their own here. The poll to 0005 at 400000 gets
  // nothing before the next poll at 700000, and the last reply has a stray byte in front, which
  // must be kept as part of what was received.
  tap.chunks = {{100, tools::Channel::kTx, p1},
                {900, tools::Channel::kRx, r1.substr(0, 10)},
                {21000, tools::Channel::kRx, r1.substr(10)},
                {400000, tools::Channel::kTx, p2},
                {700000, tools::Channel::kTx, p1},
                {700500, tools::Channel::kRx, "\xFF" + r1}};
  tools::Capture bus;
  // On the shared line the channel does not tell a poll from a reply, and the first chunk holds a
  // whole poll and the start of its answer, so the two must be separated by content and not by
  // chunk.
  bus.chunks = {{100, tools::Channel::kBus, p1 + r1.substr(0, 4)},
                {2100, tools::Channel::kBus, r1.substr(4)},
                {5000, tools::Channel::kBus, p2}};
  for (const tools::Capture* c : {&tap, &bus}) {
    const std::vector<tools::ScriptedReply> r = tools::RepliesOf(*c);
    if (c == &tap) {
      ASSERT_EQ(r.size(), 3u);
      EXPECT_EQ(r[0].address_word, 0x2001);
      // Each chunk of a reply stays a part of its own, so a replay can keep the pauses. Delays
      // count from the poll and not from the part before: 900 - 100 = 800 and 21000 - 100 = 20900.
      ASSERT_EQ(r[0].parts.size(), 2u);
      EXPECT_EQ(r[0].parts[0].after_us, 800);
      EXPECT_EQ(r[0].parts[0].bytes + r[0].parts[1].bytes, r1);
      EXPECT_EQ(r[0].parts[1].after_us, 20900);
      EXPECT_EQ(r[1].address_word, 0x0005);
      // A poll without an answer keeps its entry, with no parts; dropping it would shift the
      // replies of the polls that follow.
      EXPECT_TRUE(r[1].parts.empty()) << "no answer";
      ASSERT_EQ(r[2].parts.size(), 1u);
      EXPECT_EQ(r[2].parts[0].bytes, "\xFF" + r1);
    } else {
      ASSERT_EQ(r.size(), 2u);
      ASSERT_EQ(r[0].parts.size(), 2u);
      // The reply's first four bytes share the poll's chunk and so its time, which makes their
      // delay 0; the rest came at 2100, that is 2000 after the poll at 100.
      EXPECT_EQ(r[0].parts[0].after_us, 0);
      EXPECT_EQ(r[0].parts[0].bytes + r[0].parts[1].bytes, r1);
      EXPECT_EQ(r[0].parts[1].after_us, 2000);
      EXPECT_EQ(r[1].address_word, 0x0005);
      EXPECT_TRUE(r[1].parts.empty());
    }
  }
}

}  // namespace
