// SPDX-License-Identifier: MIT
// frame-tool: frames by hand. Encodes a frame or the poll, and decodes a
// frame from a log line field by field, with its checks and, for a reading
// reply, the status and temperature as the driver would store them.
//
//   frame-tool decode '~20010002600A0000000992FBB0\r'
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "driver/host_interface.h"
#include "driver/host_records.h"
#include "tools/common/cli.h"
#include "tools/common/exit_codes.h"
#include "tools/common/frame_view.h"
#include "tools/common/numbers.h"
#include "tools/common/options.h"
#include "tools/common/output.h"
#include "tools/common/splitter.h"
#include "tools/common/text.h"
#include "tools/host/driver.h"
#include "tools/host/records.h"
#include "tools/monitor/command.h"

namespace {

constexpr char kProgram[] = "frame-tool";
constexpr int kSound = tools::kExitOk;
constexpr int kFailed = tools::kExitFailed;

// What a line of output echoes of the input, at most.
constexpr std::size_t kEchoChars = 120;

// One line a paragraph: the help wraps them at its width.
constexpr char kFooter[] =
    "Numbers: addresses and bytes in hexadecimal, with or without 0x (2001 is 0x2001).\n"
    "decode gives a frame to the driver library (--driver, or the one beside this program) as the whole of "
    "recv_buf after its poll and prints its verdict, explained by the reply path's rules: accepted with a "
    "reading, accepted without one, rejected and by which check, or incomplete (no end character CR yet); an "
    "answer the rules do not give is printed as the driver's, unexplained; CR and one "
    "more byte (CR LF) is accepted; frames up to 4096 characters, the driver's recv_buf. What the framing "
    "asks and the driver does not check (LENGTH, LCHKSUM, an odd INFO) is a remark, never the verdict. A "
    "position (character 8) counts from 0, the start character ~ being character 0.\n"
    "Exit codes: 0 the frame printed, or the driver accepts every frame decoded; monitor and replay: every "
    "poll brought an accepted reading, as host-sim judges a cycle; 1 the driver rejects a frame or waits for "
    "more; monitor and replay: some poll brought none (no accepted reply, status 1, no temperature, the "
    "poll's own echo) or was still waiting when watching stopped, or no poll was seen at all; 2 usage error "
    "(a FRAME argument that cannot be read too); "
    "3 run-time failure (standard input unreadable, standard output, driver; monitor and replay: port, "
    "capture or pcap file, line lost).";

// Where the driver reads a reading reply (driver/host_interface.h).
using driver::kStatusNoReading;

// decode's own standard output; the driver's console messages go to
// standard error (host::Console).
std::FILE* g_out = stdout;

// What the loaded driver answers to frame as the whole of recv_buf, right
// after its poll for address: fresh records, as a host's for a device it
// has not read yet.
tools::DriverAnswer Ask(const host::Driver& d, const std::string& frame, std::uint16_t address) {
  host::Records r(address, 0);
  d.CmdSend(driver::kRequestPoll, r.dev(), r.io());
  std::memcpy(driver::At(r.io(), driver::port::recv_buf), frame.data(), frame.size());
  driver::Set(r.io(), driver::port::recv_len, static_cast<std::uint32_t>(frame.size()));
  tools::DriverAnswer a;
  a.result = d.Analyse(r.dev(), r.io(), r.settings());
  a.status = r.status();
  a.temperature = r.temperature();
  return a;
}

[[noreturn]] void Usage(const std::string& msg) { tools::UsageError(kProgram, msg); }

std::uint8_t Byte(const std::string& what, const std::string& text) {
  std::uint32_t v = 0;
  if (!tools::ParseHex(text, 2, 0xFF, &v))
    Usage(what + ": '" + tools::Escape(text) + "' is not a byte in hex (46 or 0x46)");
  return static_cast<std::uint8_t>(v);
}

std::uint16_t AddressWord(const std::string& what, const std::string& text) {
  std::uint16_t v = 0;
  if (!tools::ParseAddress(text, &v)) {
    Usage(what + ": '" + tools::Escape(tools::Shorten(text, kEchoChars)) +
          "' is not an address word in hex, 0 to FFFF (2001 or 0x2001)");
  }
  return v;
}

void Print(const std::string& frame, bool raw) {
  if (raw) {
    std::fwrite(frame.data(), 1, frame.size(), stdout);
  } else {
    std::printf("%s\n", tools::Escape(frame).c_str());
  }
}

std::string Hex(unsigned v, int digits) {
  char b[16];
  std::snprintf(b, sizeof b, "%0*X", digits, v);
  return b;
}

// Prints every field of one frame, the driver's verdict on it and what the
// framing asks beyond the driver's checks; returns the exit code: 0 when the
// driver accepts the frame. With polled, the frame is judged as an answer to
// the poll for that address word: one from any other address is rejected,
// whatever it carries.
int Decode(const std::string& given, const std::optional<std::uint16_t>& polled, const host::Driver& d) {
  std::string frame;
  std::string err;
  if (!tools::Unescape(given, &frame, &err)) {
    std::fprintf(g_out, "frame     %s\nverdict   unreadable: %s\n",
                 tools::Shorten(tools::Escape(given), kEchoChars).c_str(), err.c_str());
    return kFailed;
  }
  const tools::FrameView f = tools::ViewFrame(frame, false);
  // The verdict is the loaded driver's, explained by the reply path's
  // rules; a frame longer than recv_buf cannot be given to it, and is
  // rejected as the host's receiving is.
  const tools::ReplyVerdict rules = tools::JudgeReply(frame, polled);
  // Polled for the address asked, else for the frame's own.
  const std::uint16_t address = polled ? *polled : f.fields ? f.address_word : 0;
  const tools::ReplyVerdict verdict =
      frame.size() > tools::kMaxReceivedChars ? rules : tools::DriverVerdict(rules, Ask(d, frame, address));
  const bool foreign = polled && f.fields && f.checksum_ok && f.address_word != *polled;
  std::fprintf(g_out, "frame     %s (%s)\n", tools::Shorten(tools::Escape(frame), kEchoChars).c_str(),
               tools::Counted(static_cast<long long>(frame.size()), "character").c_str());
  std::fprintf(g_out, "SOI       %s\n", f.has_soi ? "~" : "none: the frame does not start with ~");
  // Without its SOI a frame's fields would be read one character off.
  if (f.fields && f.has_soi) {
    // The INFO characters as received, an odd last one too: LENID's count.
    const std::size_t info_chars = f.expected_length & 0xFFFu;
    std::fprintf(g_out, "VER       %s\n", Hex(f.address_word >> 8, 2).c_str());
    std::fprintf(g_out, "ADR       %s        address word 0x%s\n", Hex(f.address_word & 0xFFu, 2).c_str(),
                 Hex(f.address_word, 4).c_str());
    std::fprintf(g_out, "CID1      %s\n", Hex(f.cid1, 2).c_str());
    std::fprintf(g_out, "CID2/RTN  %s\n", Hex(f.cid2, 2).c_str());
    std::fprintf(g_out, "LENGTH    %s      LCHKSUM %X, LENID %u; for %zu INFO characters %s expected: %s\n",
                 Hex(f.length, 4).c_str(), f.length >> 12, f.length & 0xFFFu, info_chars,
                 Hex(f.expected_length, 4).c_str(), f.length == f.expected_length ? "ok" : "MISMATCH");
    std::string info;
    for (std::uint8_t b : f.info) info += (info.empty() ? "" : " ") + Hex(b, 2);
    std::fprintf(g_out, "INFO      %s%s%s\n",
                 tools::Counted(static_cast<long long>(f.info.size()), "byte").c_str(),
                 info.empty() ? "" : ": ", tools::Shorten(info, kEchoChars).c_str());
    std::fprintf(g_out, "CHKSUM    %s      expected %s: %s\n", f.checksum.c_str(),
                 f.expected_checksum.c_str(), f.checksum_ok ? "ok" : "MISMATCH");
  }
  if (!f.has_eoi) {
    std::fprintf(g_out, "EOI       none: the driver waits for more\n");
  } else if (f.trailing_byte) {
    std::fprintf(g_out, "EOI       \\r, then %s: accepted, the driver drops the last byte\n",
                 tools::Escape(frame.substr(frame.size() - 1)).c_str());
  } else {
    std::fprintf(g_out, "EOI       \\r\n");
  }
  // The poll as every tool tells it (FrameView::poll): the bytes
  // CMDSend_0225 sends, not a frame of the same fields in lower case or with
  // a byte after its CR.
  if (f.poll) std::fprintf(g_out, "kind      the poll request for 0x%s\n", Hex(f.address_word, 4).c_str());
  if (!verdict.explained) {
    // What it stored, before the rules' verdict in why.
    if (verdict.has_status || verdict.has_temperature)
      std::fprintf(g_out, "reading   as the driver stored it: %s\n",
                   verdict.why.substr(0, verdict.why.find(';')).c_str());
  } else if (foreign) {
    std::fprintf(g_out, "reading   none: not the polled device's frame\n");
  } else if (verdict.result == driver::REPLY_OK && !verdict.has_status) {
    std::fprintf(g_out, "reading   none: %s\n", verdict.why.c_str());
  } else if (verdict.has_status) {
    std::fprintf(g_out, "reading   status %u", verdict.status);
    if (verdict.status == kStatusNoReading) {
      std::fprintf(g_out, " (no reading: the stored temperature keeps its value)\n");
    } else if (!verdict.has_temperature) {
      std::fprintf(g_out, " (no temperature in INFO: the stored temperature keeps its value)\n");
    } else {
      std::fprintf(g_out, ", temperature %s (raw 0x%s = %u hundredths; stored as the double %s)\n",
                   tools::ShortestFloat(verdict.celsius).c_str(), Hex(verdict.raw, 4).c_str(), verdict.raw,
                   tools::ShortestNumber(static_cast<double>(verdict.celsius)).c_str());
    }
  }
  std::fprintf(g_out, "verdict   %s\n", tools::VerdictText(verdict).c_str());
  // What the framing asks and the driver does not check: never the verdict.
  for (const std::string& remark : tools::FramingRemarks(f)) {
    std::fprintf(g_out, "remark    %s; the framing asks for it, the driver does not check it\n",
                 remark.c_str());
  }
  return verdict.result == driver::REPLY_OK ? kSound : kFailed;
}

// All of standard input; empty on success, else why it cannot be read (not
// open, a directory, a read error).
std::string ReadStandardInput(std::string* out) {
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n > 0) {
      out->append(buf, static_cast<std::size_t>(n));
    } else if (n == 0) {
      return {};
    } else if (errno != EINTR) {
      return std::strerror(errno);
    }
  }
}

// The subcommand's exit code; standard output checked by main.
int Main(int argc, char** argv) {
  CLI::App app{"Frames by hand: encode a frame or the poll, decode a captured one."};
  app.name(kProgram);
  tools::Conventions(app, kProgram, kFooter);
  app.require_subcommand(1);
  bool raw = false;
  std::string address, cid1, cid2, info_hex, frame;

  auto* encode = app.add_subcommand("encode", "Print the frame of ADDRESS CID1 CID2 [INFO-HEX]");
  encode->add_option("ADDRESS", address, "Address word in hex, 0 to FFFF: 2001 or 0x2001")
      ->required()
      ->type_name("ADDR");
  encode->add_option("CID1", cid1, "Command group byte in hex: 46")->required()->type_name("BYTE");
  encode->add_option("CID2", cid2, "Command code (or response code) byte in hex: 42")
      ->required()
      ->type_name("BYTE");
  encode->add_option("INFO-HEX", info_hex, "INFO bytes as hex digits, at most 118 bytes")->type_name("HEX");
  encode->add_flag("--raw", raw, "Write the frame's bytes with its CR instead of escaped text");

  auto* poll = app.add_subcommand("poll", "Print the poll request for ADDRESS");
  poll->add_option("ADDRESS", address, "Address word in hex, 0 to FFFF: 2001 or 0x2001")
      ->required()
      ->type_name("ADDR");
  poll->add_flag("--raw", raw, "Write the frame's bytes with its CR instead of escaped text");

  auto* decode = app.add_subcommand("decode",
                                    "Print every field of FRAME (or of each frame on standard input) and "
                                    "the driver's verdict; exit 0 when the driver accepts it");
  std::string polled_text, driver_path;
  tools::AddDriver(decode, &driver_path);
  auto* polled_opt = decode
                         ->add_option("-a,--address", polled_text,
                                      "Judge the frame as the answer to the poll for this address "
                                      "word in hex: another device's frame is rejected")
                         ->type_name("ADDR");
  auto* frame_arg = decode
                        ->add_option("FRAME", frame,
                                     "The frame with its end character, a CR or \\r; escapes \\n, "
                                     "\\t, \\\\ and \\xNN too")
                        ->type_name("FRAME");
  monitor::Commands monitor(app);
  tools::ParseCommandLine(app, argc, argv, kProgram);
  if (monitor.parsed()) return monitor.Run();

  if (encode->parsed()) {
    // Hex digits in pairs, with or without 0x in front, as every number.
    const std::string digits =
        info_hex.size() >= 2 && info_hex[0] == '0' && (info_hex[1] == 'x' || info_hex[1] == 'X')
            ? info_hex.substr(2)
            : info_hex;
    const std::string bad = "INFO-HEX: '" + tools::Escape(tools::Shorten(info_hex, kEchoChars)) + "' is not ";
    if (digits.size() % 2 != 0) Usage(bad + "hex digits in pairs: an odd number of them");
    std::vector<std::uint8_t> info;
    for (std::size_t i = 0; i < digits.size(); i += 2) {
      std::uint32_t v = 0;
      if (!tools::ParseHex(digits.substr(i, 2), 2, 0xFF, &v) ||
          digits.substr(i, 2).find_first_of("xX") != std::string::npos)
        Usage(bad + "hex digits in pairs (0000000992 or 0x0000000992)");
      info.push_back(static_cast<std::uint8_t>(v));
    }
    const std::string f =
        tools::EncodeFrame(AddressWord("ADDRESS", address), Byte("CID1", cid1), Byte("CID2", cid2), info);
    if (f.empty()) Usage("INFO-HEX: more than 118 bytes");
    Print(f, raw);
    return kSound;
  }
  if (poll->parsed()) {
    Print(tools::PollFrame(AddressWord("ADDRESS", address)), raw);
    return kSound;
  }
  // The driver, and standard output for decode's lines alone: what the
  // driver prints goes to standard error. Standard input is read before,
  // so that none of the descriptors set up here takes its place.
  host::Driver driver;
  host::Console console;
  tools::OutputCheck output;
  auto load_driver = [&]() -> bool {
    std::string failure = driver.Load(driver_path);
    if (failure.empty()) {
      failure = console.Capture(kProgram, &g_out);
      if (!failure.empty()) failure = "cannot set up standard output: " + failure;
    }
    if (!failure.empty()) {
      std::fprintf(stderr, "%s: %s\n", kProgram, failure.c_str());
      return false;
    }
    driver.RelayTo(&console);
    return true;
  };
  std::optional<std::uint16_t> polled;
  if (polled_opt->count() > 0) polled = AddressWord("--address", polled_text);
  if (frame_arg->count() > 0) {
    if (frame.empty()) Usage("decode: FRAME is empty");
    // An argument that cannot be read is the command line's fault, not a
    // frame the driver rejects.
    std::string bytes, why;
    if (!tools::Unescape(frame, &bytes, &why)) {
      Usage("decode: FRAME: " + why);
    }
    if (!load_driver()) return tools::kExitRuntime;
    const int rc = Decode(frame, polled, driver);
    output.Close(g_out);
    return output.Exit(kProgram, rc);
  }
  // Standard input: cut where the monitor's splitter cuts a line's bytes, so
  // that frames written raw (frame-tool poll --raw) are taken at their CR
  // and the one byte after it; a text line of an escaped frame ends at its
  // LF, which is no part of it.
  std::string input;
  const std::string read_error = ReadStandardInput(&input);
  if (!read_error.empty()) {
    std::fprintf(stderr, "%s: standard input: %s\n", kProgram, read_error.c_str());
    return tools::kExitRuntime;
  }
  std::vector<tools::Piece> pieces;
  tools::Splitter splitter(1);
  splitter.Feed(0, reinterpret_cast<const unsigned char*>(input.data()), input.size(), &pieces);
  splitter.Finish(&pieces);
  std::vector<std::string> frames;
  for (const tools::Piece& piece : pieces) {
    if (piece.kind == tools::Piece::kFrame) {
      frames.push_back(piece.lf_end ? piece.bytes.substr(0, piece.bytes.size() - 1) : piece.bytes);
      continue;
    }
    // Noise: text lines without a ~, each judged on its own.
    std::size_t start = 0;
    while (start < piece.bytes.size()) {
      std::size_t end = piece.bytes.find('\n', start);
      if (end == std::string::npos) end = piece.bytes.size();
      frames.push_back(piece.bytes.substr(start, end - start));
      start = end + 1;
    }
  }
  if (std::none_of(frames.begin(), frames.end(), [](const std::string& line) {
        return line.find_first_not_of(" \t\r\n") != std::string::npos;
      }))
    Usage("decode: no frame given, and none on standard input");
  if (!load_driver()) return tools::kExitRuntime;
  int rc = kSound;
  bool any = false;
  // Each frame's lines go out whole before the next is decoded: a reader
  // that went away (decode | head) ends the run there, judged on the
  // frames printed.
  for (const std::string& line : frames) {
    if (line.find_first_not_of(" \t\r\n") == std::string::npos) continue;
    if (any) std::fprintf(g_out, "\n");
    any = true;
    if (Decode(line, polled, driver) != kSound) rc = kFailed;
    if (!output.Flush(g_out)) break;
  }
  output.Close(g_out);
  return output.Exit(kProgram, rc);
}

}  // namespace

int main(int argc, char** argv) {
  tools::IgnoreBrokenPipe();
  return tools::StandardOutputExit(kProgram, Main(argc, argv));
}
