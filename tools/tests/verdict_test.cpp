// SPDX-License-Identifier: MIT
// One verdict everywhere: frames generated from sound replies of many
// addresses, response codes and INFO lengths, each damaged in the ways a
// line damages them, judged by the built driver (dlopen'ed as the tools
// load it), and every judge of the tools held against that: the tools'
// own judgement (tools::JudgeReply, behind decode and the fuzz
// differential), frame-tool decode as a user runs it, and the Wireshark
// dissector under tshark on a pcapng of the polls and the frames, and the
// sigrok decoder under sigrok-cli on a logic capture of them, its wait
// held against the monitor's.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "driver/host_records.h"
#include "jsonl.h"
#include "process.h"
#include "tools/common/frame_view.h"
#include "tools/common/numbers.h"
#include "tools/common/text.h"
#include "tools/host/driver.h"
#include "tools/host/records.h"
#include "tools/monitor/pcap.h"
#include "tools/selfcheck/checks.h"

namespace {

struct Case {
  std::uint16_t polled;
  std::string bytes;
  std::string how;  // the damage, for the trace
};

std::string Hex2(unsigned v) {
  char b[4];
  std::snprintf(b, sizeof b, "%02X", v & 0xFFu);
  return b;
}

// A frame with its LENGTH and CHKSUM as the framing makes them, from the
// hexadecimal text between SOI and CHKSUM (LENGTH given or worked out).
std::string Close(const std::string& text) {
  unsigned sum = 0;
  for (char c : text) sum += static_cast<unsigned char>(c);
  char b[8];
  std::snprintf(b, sizeof b, "%04X", (0u - sum) & 0xFFFFu);
  return "~" + text + b + "\r";
}

std::string Body(std::uint16_t address, unsigned rtn, const std::string& info, int length_fault) {
  unsigned length = tools::LengthWord(info.size());
  if (length_fault == 1) length ^= 0x1000u;                            // LCHKSUM wrong
  if (length_fault == 2) length = tools::LengthWord(info.size() + 2);  // LENID not the INFO's
  char b[16];
  std::snprintf(b, sizeof b, "%04X00%02X%04X", address, rtn & 0xFFu, length & 0xFFFFu);
  return b + info;
}

std::vector<Case> Generate() {
  std::vector<Case> cases;
  const std::uint16_t addresses[] = {0x0001, 0x2001, 0x2101, 0x25FF, 0xFFFF};
  const unsigned codes[] = {0x00, 0x02, 0x04, 0x42, 0x90};
  const std::size_t info_bytes[] = {0, 1, 2, 3, 4, 5, 6, 10};
  int seed = 0;
  for (std::uint16_t a : addresses) {
    for (unsigned rtn : codes) {
      for (std::size_t bytes : info_bytes) {
        ++seed;
        // INFO: a status (0, 1, 2 or 0xA5 in turn), two bytes, the
        // temperature in hundredths, then more bytes.
        std::string info;
        for (std::size_t i = 0; i < bytes; ++i) {
          unsigned v = (static_cast<unsigned>(seed) * 37u + static_cast<unsigned>(i) * 91u) & 0xFFu;
          if (i == 0) v = std::vector<unsigned>{0, 1, 2, 0xA5}[static_cast<std::size_t>(seed) % 4];
          info += Hex2(v);
        }
        const std::string sound = Close(Body(a, rtn, info, 0));
        auto add = [&cases, a](const std::string& f, const std::string& how) {
          cases.push_back({a, f, how});
        };
        add(sound, "sound");
        add(sound + "\n", "CR LF");
        add(sound + "\r", "CR CR");
        add(sound.substr(0, sound.size() - 1) + "\n", "LF for CR");
        add(Close(Body(a, rtn, info, 1)), "LCHKSUM wrong");
        add(Close(Body(a, rtn, info, 2)), "LENID wrong");
        add(Close(Body(a, rtn, info + "0", 0)), "odd INFO");
        cases.push_back({static_cast<std::uint16_t>(a ^ 0x0100u), sound, "another device's address"});
        const std::size_t n = sound.size();
        for (std::size_t cut = 1; cut < n; ++cut) add(sound.substr(0, cut), "cut short");
        const unsigned char inserted[] = {0x00, '~', '\r', '\n', 'G', ':', '@', '`', 'g', 0xFF, '0', 'a'};
        for (std::size_t at = 0; at <= n; ++at) {
          for (unsigned char c : inserted)
            add(sound.substr(0, at) + static_cast<char>(c) + sound.substr(at), "inserted");
        }
        for (std::size_t at = 0; at < n; ++at) {
          std::string s = sound;
          s.erase(at, 1);
          add(s, "deleted");
          for (unsigned char c : {static_cast<unsigned char>('0'), static_cast<unsigned char>('9'),
                                  static_cast<unsigned char>('A'), static_cast<unsigned char>('f'),
                                  static_cast<unsigned char>(0)}) {
            s = sound;
            if (static_cast<unsigned char>(s[at]) == c) continue;
            s[at] = static_cast<char>(c);
            add(s, "replaced");
          }
          s = sound;
          if (s[at] >= 'A' && s[at] <= 'F') {
            s[at] = static_cast<char>(s[at] + 0x20);
            add(s, "changed in case");
          }
          if (at + 1 < n && sound[at] != sound[at + 1]) {
            s = sound;
            std::swap(s[at], s[at + 1]);
            add(s, "swapped");
          }
        }
      }
    }
  }
  // Whole checksums in lower case, and in mixed case.
  const std::string r = tools::ReadingFrame(0x2001, 0, 2575);
  std::string lower = r, mixed = r;
  for (std::size_t i = r.size() - 5; i + 1 < r.size(); ++i)
    lower[i] = static_cast<char>(std::tolower(lower[i]));
  mixed[r.size() - 3] = static_cast<char>(std::tolower(mixed[r.size() - 3]));
  cases.push_back({0x2001, lower, "lower-case checksum"});
  cases.push_back({0x2001, mixed, "mixed-case checksum"});
  return cases;
}

// The driver's verdict in one line: its answer, and what it stored.
std::string Key(int result, bool has_status, unsigned status, bool has_temperature, float celsius) {
  std::string k = std::to_string(result);
  if (has_status) k += " status " + std::to_string(status);
  if (has_temperature) k += " temperature " + tools::ShortestFloat(celsius);
  return k;
}

std::string DriverKey(const host::Driver& d, const Case& c) {
  host::Records r(c.polled, 7);
  d.CmdSend(driver::kRequestPoll, r.dev(), r.io());
  unsigned char* buf = driver::At(r.io(), driver::port::recv_buf);
  std::memcpy(buf, c.bytes.data(), c.bytes.size());
  driver::Set(r.io(), driver::port::recv_len, static_cast<std::uint32_t>(c.bytes.size()));
  const int result = d.Analyse(r.dev(), r.io(), r.settings());
  const double status = r.status(), t = r.temperature();
  return Key(result, !std::isnan(status), static_cast<unsigned>(status), !std::isnan(t),
             static_cast<float>(t));
}

std::string JudgeKey(const tools::ReplyVerdict& v) {
  return Key(v.result, v.has_status, v.status, v.has_temperature, v.celsius);
}

// Escaped for a line of decode's standard input: a ~ after the first
// character too, so that the line is one frame.
std::string Line(const std::string& bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c > 0x20 && c < 0x7F && c != '\\' && (c != '~' || i == 0)) {
      out += static_cast<char>(c);
    } else {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02X", c);
      out += b;
    }
  }
  return out;
}

// The key of decode's verdict line.
std::string DecodeKey(const std::string& block) {
  auto line = [&block](const char* head) {
    const std::size_t at = block.find(head);
    if (at == std::string::npos) return std::string();
    return block.substr(at + std::strlen(head), block.find('\n', at) - at - std::strlen(head));
  };
  const std::string v = line("verdict   ");
  if (v.rfind("rejected:", 0) == 0) return "2";
  if (v.rfind("incomplete:", 0) == 0) return "3";
  if (v.rfind("accepted", 0) != 0) return "? " + v;
  std::string k = "1";
  unsigned status = 0;
  char temperature[64] = "";
  if (std::sscanf(v.c_str(), "accepted with a reading: status %u, temperature %63s", &status, temperature) ==
      2) {
    return k + " status " + std::to_string(status) + " temperature " + temperature;
  }
  if (std::sscanf(v.c_str(), "accepted without a reading: status %u stored", &status) == 1) {
    return k + " status " + std::to_string(status);
  }
  return k;
}

TEST(Verdicts, EveryJudgeGivesTheDriversVerdict) {
  host::Driver d;
  ASSERT_EQ(d.Load(T0225_DRIVER), "");
  const std::vector<Case> cases = Generate();
  std::map<std::uint16_t, std::vector<std::size_t>> by_address;
  std::vector<std::string> expected(cases.size());
  std::map<std::string, int> kinds;
  // The driver's console line for each rejected frame goes nowhere.
  std::fflush(stdout);
  const int saved = ::dup(STDOUT_FILENO);
  const int null = ::open("/dev/null", O_WRONLY);
  ASSERT_GE(null, 0);
  ::dup2(null, STDOUT_FILENO);
  for (std::size_t i = 0; i < cases.size(); ++i) expected[i] = DriverKey(d, cases[i]);
  std::fflush(stdout);
  ::dup2(saved, STDOUT_FILENO);
  ::close(null);
  ::close(saved);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    ++kinds[expected[i].substr(0, 1) +
            (expected[i].find("temperature") != std::string::npos ? " reading" : "")];
    by_address[c.polled].push_back(i);
    const std::string judged = JudgeKey(tools::JudgeReply(c.bytes, c.polled));
    ASSERT_EQ(judged, expected[i]) << c.how << ": " << tools::Escape(c.bytes);
  }
  // Every kind of verdict is among them, often.
  for (const char* k : {"1", "1 reading", "2", "3"}) EXPECT_GT(kinds[k], 100) << k;
  std::size_t compared = 0;
  for (const auto& group : by_address) {
    std::string input;
    for (std::size_t i : group.second) input += Line(cases[i].bytes) + "\n";
    char address[8];
    std::snprintf(address, sizeof address, "%04X", group.first);
    const e2e::Outcome o = e2e::Run(e2e::Command(T0225_FRAME_TOOL, {"decode", "--address", address}),
                                    e2e::Millis{240000}, input);
    ASSERT_TRUE(o.exit_code == 0 || o.exit_code == 1) << o.err;
    std::vector<std::string> blocks;
    for (std::size_t start = 0; start < o.out.size();) {
      std::size_t end = o.out.find("\n\n", start);
      if (end == std::string::npos) end = o.out.size();
      blocks.push_back(o.out.substr(start, end - start + 1));
      start = end + 2;
    }
    ASSERT_EQ(blocks.size(), group.second.size()) << "one block a frame";
    for (std::size_t k = 0; k < blocks.size(); ++k) {
      const Case& c = cases[group.second[k]];
      ASSERT_EQ(DecodeKey(blocks[k]), expected[group.second[k]])
          << c.how << ": " << tools::Escape(c.bytes) << "\n"
          << blocks[k];
      ++compared;
    }
  }
  EXPECT_EQ(compared, cases.size());
  std::printf("%zu frames: %d accepted with a reading, %d accepted without, %d rejected, %d incomplete\n",
              cases.size(), kinds["1 reading"], kinds["1"], kinds["2"], kinds["3"]);
}

// The dissector's verdict on each frame as it reaches the unit after its
// poll, on a pcapng of a tap (the poll outbound, the frame inbound).
TEST(Verdicts, TheDissectorGivesTheDriversVerdict) {
#ifndef T0225_TSHARK
  GTEST_SKIP() << "tshark is not installed (scripts/deps installs it): the dissector is not checked";
#else
  host::Driver d;
  ASSERT_EQ(d.Load(T0225_DRIVER), "");
  const std::vector<Case> all = Generate();
  // Every seventh: tshark runs the Lua dissector on each packet.
  std::vector<Case> cases;
  for (std::size_t i = 0; i < all.size(); i += 7) cases.push_back(all[i]);
  std::fflush(stdout);
  const int saved = ::dup(STDOUT_FILENO);
  const int null = ::open("/dev/null", O_WRONLY);
  ASSERT_GE(null, 0);
  ::dup2(null, STDOUT_FILENO);
  std::vector<std::string> expected;
  for (const Case& c : cases) expected.push_back(DriverKey(d, c));
  std::fflush(stdout);
  ::dup2(saved, STDOUT_FILENO);
  ::close(null);
  ::close(saved);

  const e2e::TempDir work;
  ASSERT_FALSE(work.path().empty());
  const std::string pcap = work.path() + "/verdicts.pcapng";
  monitor::PcapWriter w;
  ASSERT_EQ(w.Open(pcap), "");
  std::int64_t us = 1'700'000'000'000'000;
  for (const Case& c : cases) {
    w.Add(us, tools::Channel::kTx, tools::PollFrame(c.polled));
    w.Add(us + 30'000, tools::Channel::kRx, c.bytes);
    us += 1'000'000;
  }
  ASSERT_EQ(w.Close(), "");
  const e2e::Outcome t =
      e2e::Run({T0225_TSHARK, "-r", pcap, "-X", "lua_script:" T0225_DISSECTOR, "-Y", "t0225.verdict.answer",
                "-T", "fields", "-E", "separator=|", "-e", "t0225.verdict.answer", "-e",
                "t0225.verdict.status", "-e", "t0225.verdict.temperature"},
               e2e::Millis{240000});
  ASSERT_EQ(t.exit_code, 0) << t.err;
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < t.out.size();) {
    const std::size_t end = t.out.find('\n', start);
    lines.push_back(t.out.substr(start, end - start));
    start = end == std::string::npos ? t.out.size() : end + 1;
  }
  ASSERT_EQ(lines.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string& l = lines[i];
    const std::size_t a = l.find('|'), b = l.find('|', a + 1);
    std::string key = l.substr(0, a);
    if (b > a + 1) key += " status " + l.substr(a + 1, b - a - 1);
    if (b + 1 < l.size())
      key += " temperature " + tools::ShortestFloat(std::strtof(l.c_str() + b + 1, nullptr));
    ASSERT_EQ(key, expected[i]) << cases[i].how << ": " << tools::Escape(cases[i].bytes) << "\n" << l;
  }
  std::printf("%zu frames through tshark, each with the driver's verdict\n", cases.size());
#endif
}

// The driver's console lines for rejected frames go nowhere while fn runs.
template <typename Fn>
void Quietly(Fn fn) {
  std::fflush(stdout);
  const int saved = ::dup(STDOUT_FILENO);
  const int null = ::open("/dev/null", O_WRONLY);
  ::dup2(null, STDOUT_FILENO);
  fn();
  std::fflush(stdout);
  ::dup2(saved, STDOUT_FILENO);
  ::close(null);
  ::close(saved);
}

#ifdef T0225_SIGROK_CLI
// The decoder's results (tools/sigrok/tests/verdicts.py) on a line of
// events: (µs of the first start bit, the unit's line or not, bytes).
struct Event {
  std::int64_t at_us;
  bool unit;
  std::string bytes;
};

struct Decoded {
  std::int64_t ss_us, es_us;
  bool unit;
  bool late;  // no poll waits for it: the host does not read it
  std::string bytes;
  std::string key;  // the driver's answer the decoder gives, what it stores
};

struct Decoding {
  std::vector<Decoded> frames;
  std::vector<std::pair<std::int64_t, std::int64_t>> timeouts;  // from the poll's end to the timeout, µs
  std::string err;
};

// 9600 8N1: ten bits a character.
constexpr std::int64_t CharUs(std::size_t chars) {
  return static_cast<std::int64_t>(chars) * 10'000'000 / 9600;
}

// dir: a directory of the test's own, for the events and the capture.
Decoding SigrokDecode(const std::vector<Event>& events, const std::string& dir) {
  const std::string path = dir + "/line.events";
  {
    std::ofstream f(path, std::ios::binary);
    for (const Event& e : events) f << e.at_us << (e.unit ? " tx " : " rx ") << Line(e.bytes) << "\n";
  }
  Decoding d;
  const e2e::Outcome o = e2e::Run({T0225_PYTHON, T0225_SIGROK_VERDICTS, "--sigrok-cli", T0225_SIGROK_CLI,
                                   "--events", path, "--work", dir, "--decoders", T0225_SIGROK_DECODERS},
                                  e2e::Millis{240000});
  if (o.exit_code != 0) {
    d.err = "verdicts.py exit " + std::to_string(o.exit_code) + ": " + o.err;
    return d;
  }
  std::istringstream in(o.out);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream l(line);
    std::string what;
    long long ss = 0, es = 0;
    l >> what >> ss >> es;
    if (what == "timeout") {
      d.timeouts.emplace_back(ss, es);
      continue;
    }
    Decoded f;
    f.ss_us = ss;
    f.es_us = es;
    std::string side, late, text;
    l >> side >> late >> text;
    f.unit = side == "unit";
    f.late = late == "late";
    std::string bad;
    if (!tools::Unescape(text, &f.bytes, &bad)) d.err += "cannot read " + text + ": " + bad + "\n";
    std::getline(l >> std::ws, f.key);
    d.frames.push_back(f);
  }
  return d;
}

#endif

// Each generated frame 3 ms after its poll, on a logic capture: every frame
// the decoder closes on the sensor's line gets the driver's verdict on
// those characters after that poll (what the host hands the driver), and
// each case that is one frame is closed whole, so its verdict is the
// generator's.
TEST(Verdicts, TheSigrokDecoderGivesTheDriversVerdict) {
#ifndef T0225_SIGROK_CLI
  GTEST_SKIP() << "sigrok-cli or python3 is not installed, or the preset does not test the sigrok decoder "
                  "(T0225_SIGROK_TEST): the decoder is not checked";
#else
  host::Driver d;
  ASSERT_EQ(d.Load(T0225_DRIVER), "");
  const std::vector<Case> all = Generate();
  // Every 23rd: the decoder runs in Python on every bit of the capture.
  std::vector<Case> cases;
  for (std::size_t i = 0; i < all.size(); i += 23) cases.push_back(all[i]);
  cases.push_back(all.back());
  std::vector<Event> events;
  std::vector<std::int64_t> reply_at;
  std::int64_t t = 1000;
  for (const Case& c : cases) {
    const std::string poll = tools::PollFrame(c.polled);
    events.push_back({t, true, poll});
    t += CharUs(poll.size()) + 3000;
    reply_at.push_back(t);
    events.push_back({t, false, c.bytes});
    t += CharUs(c.bytes.size()) + 20000;
  }
  const e2e::TempDir work;
  ASSERT_FALSE(work.path().empty());
  const Decoding got = SigrokDecode(events, work.path());
  ASSERT_EQ(got.err, "");
  EXPECT_TRUE(got.timeouts.empty());
  std::size_t polls = 0, compared = 0, whole = 0, late = 0;
  std::vector<bool> closed_whole(cases.size());
  std::vector<bool> accepted(cases.size());
  Quietly([&] {
    std::size_t i = 0;
    for (const Decoded& f : got.frames) {
      if (f.unit) {
        ++polls;
        continue;
      }
      // The case it belongs to: the last reply that began before it (the
      // capture's samples are 5 µs apart).
      while (i + 1 < cases.size() && reply_at[i + 1] <= f.ss_us + 1000) ++i;
      const Case& c = cases[i];
      SCOPED_TRACE(c.how + ": " + tools::Escape(c.bytes) + "; the decoder's frame " + tools::Escape(f.bytes));
      if (f.late) {
        // The host reads no more once the driver has accepted a frame.
        EXPECT_TRUE(accepted[i]);
        ++late;
        continue;
      }
      const std::string want = DriverKey(d, {c.polled, f.bytes, c.how});
      EXPECT_EQ(f.key, want);
      if (want[0] == '1') accepted[i] = true;
      if (f.bytes == c.bytes && std::llabs(f.ss_us - reply_at[i]) < 200) closed_whole[i] = true;
      ++compared;
    }
  });
  EXPECT_EQ(polls, cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string& b = cases[i].bytes;
    // One frame to the host: a start character only in front, and no CR
    // before the last two characters (a CR and the one byte after it end a
    // frame).
    const bool one = !b.empty() && b[0] == '~' && b.find('~', 1) == std::string::npos &&
                     (b.size() < 3 || b.find('\r') >= b.size() - 2);
    if (!one) continue;
    ++whole;
    EXPECT_TRUE(closed_whole[i]) << cases[i].how << ": " << tools::Escape(b) << " not closed whole";
  }
  EXPECT_GT(whole, cases.size() * 3 / 4);
  std::printf(
      "%zu generated frames on a logic capture: %zu frames of the sensor judged as the driver judges "
      "them (%zu of the cases whole), %zu after an accepted one left unread\n",
      cases.size(), compared, whole, late);
#endif
}

// The decoder's wait is the monitor's: the same line of polls and frames
// given to frame-tool replay (a capture of a tap, each chunk at its last
// byte) and to the decoder, each frame of the sensor judged the same
// (accepted, rejected, incomplete, or read by no one as no poll waits
// for it), and every timeout the monitor declares declared at the same
// time. The driver's six wait ticks start again at every frame with a
// correct checksum, another device's too.
TEST(Verdicts, TheSigrokDecodersWaitIsTheMonitors) {
#ifndef T0225_SIGROK_CLI
  GTEST_SKIP() << "sigrok-cli or python3 is not installed, or the preset does not test the sigrok decoder "
                  "(T0225_SIGROK_TEST): the decoder is not checked";
#else
  const std::string poll = tools::PollFrame(0x2001);
  const std::string own = tools::ReadingFrame(0x2001, 0, 2450);
  const std::string other = tools::ReadingFrame(0x2002, 0, 1999);
  std::string corrupted = own;
  corrupted[corrupted.size() - 2] = corrupted[corrupted.size() - 2] == '0' ? '1' : '0';
  const std::string cut = own.substr(0, 15);
  const std::string noise("\xFF\x00U", 3);
  struct Scenario {
    const char* name;
    // After the poll's first start bit, ms; the poll itself is at 0.
    std::vector<std::pair<int, std::string>> replies;
  };
  const std::vector<Scenario> scenarios = {
      {"another device's frame at 1.0 s, the reply at 1.5 s", {{1000, other}, {1500, own}}},
      {"another device's frame at 1.0 s, then nothing", {{1000, other}}},
      {"two other frames, the reply at 3.0 s", {{1000, other}, {2000, other}, {3000, own}}},
      {"the reply after the timeout", {{1300, own}}},
      {"another device's frame at 1.1 s, the reply after the wait it restarted",
       {{1100, other}, {2250, own}}},
      {"a frame with a wrong checksum restarts nothing", {{1000, corrupted}, {1500, own}}},
      {"a reply cut short", {{500, cut}}},
      {"noise, then the reply", {{500, noise}, {1000, own}}},
      {"the reply twice", {{100, own}, {300, own}}},
      {"nothing", {}},
  };
  std::vector<Event> events;
  std::string capture = "# t0225-capture 1\n# start 2026-12-21T00:00:00.000000Z\n# wait-tick 200\n";
  auto add = [&](std::int64_t at_us, bool unit, const std::string& bytes) {
    events.push_back({at_us, unit, bytes});
    char when[32];
    const std::int64_t last = at_us + CharUs(bytes.size());
    std::snprintf(when, sizeof when, "%lld.%06lld", static_cast<long long>(last / 1000000),
                  static_cast<long long>(last % 1000000));
    capture += std::string(when) + (unit ? " tx " : " rx ") + tools::Escape(bytes) + "\n";
  };
  std::int64_t t = 1000;
  for (const Scenario& s : scenarios) {
    add(t, true, poll);
    for (const auto& r : s.replies) add(t + r.first * 1000, false, r.second);
    t += 5'000'000;
  }
  // The unit polls on: the decoder sees the last wait end.
  add(t, true, poll);
  capture += std::to_string(t / 1000000 + 1) + ".000000 end\n";
  const e2e::TempDir work;
  ASSERT_FALSE(work.path().empty());
  const std::string path = work.path() + "/wait.cap";
  { std::ofstream(path, std::ios::binary) << capture; }
  const e2e::Outcome m = e2e::Run(
      e2e::Command(T0225_FRAME_TOOL, {"replay", path, "--driver", T0225_DRIVER, "--format", "jsonl"}),
      e2e::Millis{60000});
  ASSERT_TRUE(m.exit_code == 0 || m.exit_code == 1) << m.err;
  const Decoding got = SigrokDecode(events, work.path());
  ASSERT_EQ(got.err, "");

  // Each scenario's frames and timeouts, in order, as each tells them.
  auto scenario_of = [&](std::int64_t us) { return static_cast<std::size_t>(us / 5'000'000); };
  std::vector<std::vector<std::pair<std::int64_t, std::string>>> monitor(scenarios.size() + 1),
      decoder(scenarios.size() + 1);
  auto at_ms = [](std::int64_t us) {
    return "timeout at " + std::to_string((us % 5'000'000 + 5000) / 10000) + "0 ms";
  };
  for (const e2e::JsonLine& l : e2e::ParseJsonLines(m.out)) {
    const std::int64_t us = std::llround(l.Num("t") * 1e6);
    const std::string kind = l.Str("kind");
    std::string item;
    if (kind == "reply" || kind == "other") {
      const std::string r = l.Null("result") ? "-" : l.Str("result");
      item = r == "ok" ? "1" : r == "bad" ? "2" : r == "incomplete" ? "3" : r == "unsolicited" ? "late" : r;
    } else if (kind == "no_reply" && l.Str("result") == "timeout") {
      item = at_ms(us);
    } else {
      continue;
    }
    monitor[scenario_of(us)].emplace_back(us, item);
  }
  for (const Decoded& f : got.frames) {
    if (!f.unit) decoder[scenario_of(f.ss_us)].emplace_back(f.ss_us, f.late ? "late" : f.key.substr(0, 1));
  }
  for (const auto& to : got.timeouts)
    decoder[scenario_of(to.second)].emplace_back(to.second, at_ms(to.second));
  // In time order, each told in words.
  auto told = [](std::vector<std::pair<std::int64_t, std::string>> items) {
    std::stable_sort(items.begin(), items.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> words;
    for (const auto& i : items) words.push_back(i.second);
    return words;
  };
  for (std::size_t i = 0; i < scenarios.size(); ++i) {
    SCOPED_TRACE(scenarios[i].name);
    const std::vector<std::string> by_monitor = told(monitor[i]);
    std::vector<std::string> by_decoder = told(decoder[i]);
    // A wait that saw only refused frames ends without a timeout line in
    // the monitor (the host calls it bad); the decoder still marks where it
    // ended.
    if (std::count(by_monitor.begin(), by_monitor.end(), "2") > 0 &&
        std::count(by_monitor.begin(), by_monitor.end(), "1") == 0) {
      by_decoder.erase(std::remove_if(by_decoder.begin(), by_decoder.end(),
                                      [](const std::string& w) { return w.rfind("timeout", 0) == 0; }),
                       by_decoder.end());
    }
    EXPECT_EQ(by_decoder, by_monitor);
    std::string words;
    for (const std::string& w : by_monitor) words += " " + w;
    std::printf("%s:%s\n", scenarios[i].name, words.c_str());
  }
  // The case the wait is for: another device's frame, then the reply.
  EXPECT_EQ(told(decoder[0]), (std::vector<std::string>{"2", "1"}));
#endif
}

// The self-check's reply checks expect of the driver what the driver gives
// those frames here, where every judge is held against it: the answer, and
// the tools' judgement the same; a frame the generator holds too has the
// generator's verdict.
TEST(Verdicts, TheSelfChecksReplyFramesHaveTheDriversVerdict) {
  host::Driver d;
  ASSERT_EQ(d.Load(T0225_DRIVER), "");
  selfcheck::ReplyFrame frames[64];
  const std::size_t n = selfcheck::ReplyFrames(frames, 64);
  ASSERT_GT(n, 10u);
  ASSERT_LE(n, 64u);
  std::map<std::string, std::size_t> generated;
  const std::vector<Case> cases = Generate();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (cases[i].polled == 0x2001) generated.emplace(cases[i].bytes, i);
  }
  std::size_t overlap = 0;
  Quietly([&] {
    for (std::size_t i = 0; i < n; ++i) {
      const Case c{0x2001, std::string(frames[i].bytes, frames[i].n), frames[i].check};
      SCOPED_TRACE(c.how + ": " + tools::Escape(c.bytes));
      const std::string key = DriverKey(d, c);
      EXPECT_EQ(key.substr(0, 1), std::to_string(frames[i].result));
      EXPECT_EQ(JudgeKey(tools::JudgeReply(c.bytes, c.polled)), key);
      const auto g = generated.find(c.bytes);
      if (g != generated.end()) {
        EXPECT_EQ(DriverKey(d, cases[g->second]), key) << cases[g->second].how;
        ++overlap;
      }
    }
  });
  std::printf(
      "%zu frames of the self-check's reply checks, each with the driver's verdict; %zu of them generated\n",
      n, overlap);
}

// The dissector says what the monitor says of the same tap: who sends and
// who is sent to, a frame that a LF ends where its CR should be, a reply no
// poll waits for (after its wait's six ticks, or after the accepted one),
// a checksum in mixed case.
TEST(Verdicts, TheDissectorSaysWhatTheMonitorSays) {
#ifndef T0225_TSHARK
  GTEST_SKIP() << "tshark is not installed (scripts/deps installs it): the dissector is not checked";
#else
  std::string lf = tools::ReadingFrame(0x2001, 0, 2450);
  lf.back() = '\n';
  std::string mixed = tools::ReadingFrame(0x2001, 0, 2450);
  mixed[mixed.size() - 3] = static_cast<char>(std::tolower(mixed[mixed.size() - 3]));
  struct Packet {
    std::int64_t at_ms;
    bool unit;
    std::string bytes;
    const char* src;
    const char* dst;
  };
  const std::vector<Packet> packets = {
      {0, true, tools::PollFrame(0x2001), "unit", "0x2001"},
      {30, false, lf, "0x2001", "unit"},
      // The wait ended 1.2 s after the poll.
      {1500, false, tools::ReadingFrame(0x2001, 0, 2450), "0x2001", "unit"},
      {3000, true, tools::PollFrame(0x2001), "unit", "0x2001"},
      {3030, false, mixed, "0x2001", "unit"},
      {3100, false, tools::ReadingFrame(0x2001, 0, 2451), "0x2001", "unit"},
      // After the accepted reply.
      {3200, false, tools::ReadingFrame(0x2001, 0, 2452), "0x2001", "unit"},
      {5000, true, tools::PollFrame(0x2002), "unit", "0x2002"},
      {5030, false, tools::ReadingFrame(0x2002, 0, 1999), "0x2002", "unit"},
      {5100, false, std::string("\xFF\x00U", 3), "line", "unit"},
  };
  const e2e::TempDir work;
  ASSERT_FALSE(work.path().empty());
  const std::string pcap = work.path() + "/words.pcapng", capture = work.path() + "/words.cap";
  monitor::PcapWriter w;
  ASSERT_EQ(w.Open(pcap), "");
  std::string text = "# t0225-capture 1\n# start 2026-12-21T00:00:00.000000Z\n# wait-tick 200\n";
  const std::int64_t start = 1'700'000'000'000'000;
  for (const Packet& p : packets) {
    w.Add(start + p.at_ms * 1000, p.unit ? tools::Channel::kTx : tools::Channel::kRx, p.bytes);
    char when[32];
    std::snprintf(when, sizeof when, "%lld.%03lld000", static_cast<long long>(p.at_ms / 1000),
                  static_cast<long long>(p.at_ms % 1000));
    text += std::string(when) + (p.unit ? " tx " : " rx ") + tools::Escape(p.bytes) + "\n";
  }
  ASSERT_EQ(w.Close(), "");
  text += "7.000000 end\n";
  { std::ofstream(capture, std::ios::binary) << text; }
  const e2e::Outcome m = e2e::Run(
      e2e::Command(T0225_FRAME_TOOL, {"replay", capture, "--driver", T0225_DRIVER, "--format", "jsonl"}),
      e2e::Millis{60000});
  std::vector<e2e::JsonLine> said;
  for (const e2e::JsonLine& l : e2e::ParseJsonLines(m.out)) {
    if (l.Str("kind") != "no_reply") said.push_back(l);
  }
  ASSERT_EQ(said.size(), packets.size()) << m.out;
  const e2e::Outcome t =
      e2e::Run({T0225_TSHARK, "-r", pcap, "-X", "lua_script:" T0225_DISSECTOR, "-T", "fields", "-E",
                "separator=|", "-e", "_ws.col.Source", "-e", "_ws.col.Destination", "-e", "_ws.col.Info"},
               e2e::Millis{60000});
  ASSERT_EQ(t.exit_code, 0) << t.err;
  EXPECT_EQ(t.err.find("Lua Error"), std::string::npos) << t.err;
  std::vector<std::string> lines;
  std::istringstream in(t.out);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), packets.size()) << t.out;
  std::size_t lf_seen = 0, unsolicited = 0, mixed_seen = 0;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    const std::string& l = lines[i];
    SCOPED_TRACE(l + "\nthe monitor: " + said[i].raw);
    const std::size_t a = l.find('|'), b = l.find('|', a + 1);
    EXPECT_EQ(l.substr(0, a), packets[i].src);
    EXPECT_EQ(l.substr(a + 1, b - a - 1), packets[i].dst);
    const std::string info = l.substr(b + 1);
    const std::string verdict = said[i].Null("verdict") ? "" : said[i].Str("verdict");
    const bool lf_end = verdict.rfind("ends in LF, no end character CR: the driver waits for more", 0) == 0;
    EXPECT_EQ(info.find("[ends in LF, no end character CR: the driver waits for more]") != std::string::npos,
              lf_end);
    lf_seen += lf_end;
    const bool is_unsolicited = !said[i].Null("result") && said[i].Str("result") == "unsolicited";
    EXPECT_EQ(info.find("[unsolicited]") != std::string::npos, is_unsolicited);
    unsolicited += is_unsolicited;
    const std::size_t why = verdict.find("CHKSUM ");
    if (verdict.find("upper and lower case mixed") != std::string::npos) {
      // The monitor's problem, whole (the last it names).
      const std::string problem = verdict.substr(why);
      EXPECT_NE(info.find("[" + problem + "]"), std::string::npos) << problem;
      ++mixed_seen;
    }
  }
  EXPECT_EQ(lf_seen, 1u);
  EXPECT_EQ(unsolicited, 2u);
  EXPECT_EQ(mixed_seen, 1u);
#endif
}

}  // namespace
