#include "tools/common/frame_view.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "codec/frame.h"
#include "codec/hex.h"

namespace tools {
namespace {

// Between SOI and EOI: VER ADR CID1 CID2 LENGTH (12 characters), INFO, CHKSUM (4).
constexpr std::size_t kHeaderChars = 12;
constexpr std::size_t kChecksumChars = 4;
// The codec's counts are 8-bit: everything between SOI and EOI fits 253.
constexpr std::size_t kMaxBodyChars = codec::kMaxFrameChars - 2;

const unsigned char* Bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

std::string Hex16(unsigned v) {
  char b[8];
  std::snprintf(b, sizeof b, "%04X", v & 0xFFFFu);
  return b;
}

}  // namespace

FrameView ViewFrame(const std::string& text, bool requires_eoi) {
  FrameView v;
  v.text = text;
  v.has_soi = !text.empty() && static_cast<unsigned char>(text[0]) == codec::kSoi;
  v.has_eoi = !text.empty() && static_cast<unsigned char>(text.back()) == codec::kEoi;
  if (!v.has_soi) v.problems.push_back("no start character ~ in front");
  if (!v.has_eoi && requires_eoi) v.problems.push_back("no end character CR");
  const std::size_t from = v.has_soi ? 1 : 0;
  const std::size_t to = text.size() - (v.has_eoi ? 1 : 0);
  const std::string body = to > from ? text.substr(from, to - from) : std::string();

  bool hex = true;
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(body[i]))) {
      hex = false;
      v.problems.push_back("character " + std::to_string(from + i) + " is not a hexadecimal digit: '" +
                           std::string(1, body[i]) + "'");
      break;
    }
  }
  if (body.size() < kHeaderChars + kChecksumChars) {
    v.problems.push_back(std::to_string(body.size()) + " characters between SOI and EOI, at least " +
                         std::to_string(kHeaderChars + kChecksumChars) + " needed");
    return v;
  }
  if (body.size() > kMaxBodyChars) {
    v.problems.push_back("longer than " + std::to_string(codec::kMaxFrameChars) + " characters");
    return v;
  }
  if (!hex) return v;

  const unsigned char* p = Bytes(body);
  v.fields = true;
  v.address_word = codec::Asc4ToHex(p);
  v.cid1 = codec::AscToHex(p + 4);
  v.cid2 = codec::AscToHex(p + 6);
  v.length = codec::Asc4ToHex(p + 8);
  const std::size_t info_chars = body.size() - kHeaderChars - kChecksumChars;
  for (std::size_t i = 0; i + 1 < info_chars; i += 2) v.info.push_back(codec::AscToHex(p + kHeaderChars + i));
  if (info_chars % 2 != 0) v.problems.push_back("an odd number of INFO characters: " + std::to_string(info_chars));
  v.expected_length = codec::EnCheckLTH(static_cast<unsigned>(info_chars / 2));
  const unsigned lenid = v.length & 0xFFFu;
  const unsigned lchksum = v.length >> 12;
  if (lenid != info_chars) {
    v.problems.push_back("LENGTH " + Hex16(v.length) + ": LENID " + std::to_string(lenid) + ", but INFO has " +
                         std::to_string(info_chars) + " characters");
  } else if (v.length != v.expected_length) {
    v.problems.push_back("LENGTH " + Hex16(v.length) + ": LCHKSUM " + Hex16(lchksum).substr(3) + ", expected " +
                         Hex16(v.expected_length >> 12).substr(3) + " for LENID " + std::to_string(lenid));
  }

  // The expected CHKSUM over the characters as received, whatever their case.
  unsigned char scratch[kMaxBodyChars + kChecksumChars];
  const std::size_t summed = body.size() - kChecksumChars;
  std::memcpy(scratch, p, summed);
  codec::EnCheckSum(scratch, static_cast<std::uint8_t>(summed));
  v.expected_checksum.assign(reinterpret_cast<const char*>(scratch + summed), kChecksumChars);
  v.checksum = body.substr(summed);
  v.checksum_ok = codec::CheckSum(p, static_cast<int>(body.size())) == 0;
  if (!v.checksum_ok) v.problems.push_back("CHKSUM " + v.checksum + ", expected " + v.expected_checksum);
  return v;
}

std::string EncodeFrame(std::uint16_t address_word, std::uint8_t cid1, std::uint8_t cid2,
                        const std::vector<std::uint8_t>& info) {
  if (info.size() > codec::kMaxInfoBytes) return {};
  codec::CommandRecord cmd{};
  cmd.address_word = address_word;
  cmd.cid1 = cid1;
  cmd.cid2 = cid2;
  cmd.info_len = static_cast<std::uint32_t>(info.size());
  for (std::size_t i = 0; i < info.size(); ++i) cmd.info[i] = info[i];
  unsigned char out[codec::kMaxFrameChars];
  const std::size_t n = codec::BuildFrame(&cmd, out);
  return std::string(reinterpret_cast<const char*>(out), n);
}

std::string ReadingFrame(std::uint16_t address_word, std::uint8_t status, std::uint16_t centi) {
  return EncodeFrame(address_word, 0x00, 0x02,
                     {status, 0x00, 0x00, static_cast<std::uint8_t>(centi >> 8), static_cast<std::uint8_t>(centi & 0xFF)});
}

std::string PollFrame(std::uint16_t address_word) { return EncodeFrame(address_word, 0x00, 0x02, {0, 0, 0, 0}); }

}  // namespace tools
