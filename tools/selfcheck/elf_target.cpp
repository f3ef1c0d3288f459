// SPDX-License-Identifier: MIT
#include "elf_target.h"

#include <cstdio>
#include <cstring>

namespace selfcheck {
namespace {

// e_machine values.
constexpr unsigned kEm386 = 3;
constexpr unsigned kEmMips = 8;
constexpr unsigned kEmArm = 40;
constexpr unsigned kEmX86_64 = 62;
constexpr unsigned kEmAarch64 = 183;

// ARM e_flags: the EABI version in the top byte, and the float ABI the
// objects were built for (absent in objects older than EABI5: soft-float).
constexpr std::uint32_t kArmEabiMask = 0xFF000000u;
constexpr std::uint32_t kArmFloatHard = 0x00000400u;
constexpr std::uint32_t kArmFloatSoft = 0x00000200u;
// MIPS e_flags: n32 on a 32-bit file, and the 2008 NaN encoding, which a
// loader of the legacy encoding refuses.
constexpr std::uint32_t kMipsAbi2 = 0x00000020u;
constexpr std::uint32_t kMipsNan2008 = 0x00000400u;

// A header field in the file's byte order.
std::uint32_t Field(const unsigned char* p, std::size_t n, unsigned data) {
  // Bytes are taken from the most significant down, whichever end holds it: the pair 28 00 with
  // data 1 is read as 00, then 28, giving 40 (ARM). The accumulator has 32 bits, so n may be at
  // most 4.
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char b = data == 1 ? p[n - 1 - i] : p[i];
    v = v << 8 | b;
  }
  return v;
}

}  // namespace

// On false, *out is left unwritten, because every test comes before the first store; a caller must
// not use it then.
bool ReadElfTarget(const unsigned char* h, std::size_t n, ElfTarget* out) {
  // e_flags ends at byte 40 of a 32-bit header and at 52 of a 64-bit one.
  if (n < 40 || std::memcmp(h,
                            "\x7f"
                            "ELF",
                            4) != 0)
    return false;
  const unsigned elf_class = h[4];
  const unsigned data = h[5];
  if ((elf_class != 1 && elf_class != 2) || (data != 1 && data != 2)) return false;
  // The length test above covers only the 32-bit header; without this one, a 64-bit header cut at
  // 40 bytes would have its flags read from bytes 48 to 51, past the end.
  if (elf_class == 2 && n < 52) return false;
  out->elf_class = elf_class;
  out->data = data;
  out->machine = Field(h + 18, 2, data);
  // The entry point and the two table offsets before e_flags grow from 4 to 8 bytes each in a
  // 64-bit header, which moves it from 36 to 48.
  out->flags = Field(h + (elf_class == 1 ? 36 : 48), 4, data);
  return true;
}

ElfTarget OwnTarget() {
  // Machine 0 stays for an architecture not listed below, and DescribeTarget then prints the bare
  // number.
  ElfTarget t{sizeof(void*) == 8 ? 2u : 1u, 1, 0, 0};
#if defined(__arm__)
  t.machine = kEmArm;
#if defined(__ARM_PCS_VFP)
  // The top byte is the EABI version, 5, which DescribeTarget shifts down to print.
  t.flags = 0x05000000u | kArmFloatHard;
#else
  t.flags = 0x05000000u | kArmFloatSoft;
#endif
#elif defined(__mips__)
  t.machine = kEmMips;
#if defined(__mips_nan2008)
  t.flags = kMipsNan2008;
#endif
#elif defined(__i386__)
  t.machine = kEm386;
#elif defined(__x86_64__)
  t.machine = kEmX86_64;
#elif defined(__aarch64__)
  t.machine = kEmAarch64;
#endif
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  t.data = 2;
#endif
  return t;
}

bool SameAbi(const ElfTarget& a, const ElfTarget& b) {
  if (a.elf_class != b.elf_class || a.data != b.data || a.machine != b.machine) return false;
  // Only the hard-float bit counts, so a file that states no float ABI matches a soft-float one:
  // 0x05000000 and 0x05000200 agree, while 0x05000400 differs from both.
  if (a.machine == kEmArm) return (a.flags & kArmFloatHard) == (b.flags & kArmFloatHard);
  if (a.machine == kEmMips)
    return (a.flags & (kMipsAbi2 | kMipsNan2008)) == (b.flags & (kMipsAbi2 | kMipsNan2008));
  // For the other machines e_flags is not compared; class, byte order and machine decide.
  return true;
}

const char* BundleOf(const ElfTarget& t) {
  // Bundles are all 32-bit little-endian, so x86-64 and AArch64 end here with null, and callers
  // must handle that.
  if (t.elf_class != 1 || t.data != 1) return nullptr;
  switch (t.machine) {
    case kEmArm: return (t.flags & kArmFloatHard) != 0 ? "armhf" : "armel";
    case kEmMips: return (t.flags & (kMipsAbi2 | kMipsNan2008)) == 0 ? "mipsel" : nullptr;
    case kEm386: return "i386";
    default: return nullptr;
  }
}

void DescribeTarget(const ElfTarget& t, char* out, std::size_t size) {
  const char* bits = t.elf_class == 1 ? "32-bit" : "64-bit";
  const char* order = t.data == 1 ? "little-endian" : "big-endian";
  switch (t.machine) {
    case kEmArm:
      std::snprintf(out, size, "ARM, %s %s, EABI%u, %s", bits, order,
                    static_cast<unsigned>((t.flags & kArmEabiMask) >> 24),
                    (t.flags & kArmFloatHard) != 0   ? "hard-float"
                    : (t.flags & kArmFloatSoft) != 0 ? "soft-float"
                                                     : "float ABI not stated, soft-float");
      return;
    case kEmMips:
      // The class is tested before the n32 flag, which has that meaning only in a 32-bit file.
      std::snprintf(out, size, "MIPS, %s %s, %s%s", bits, order,
                    t.elf_class == 2             ? "n64"
                    : (t.flags & kMipsAbi2) != 0 ? "n32"
                                                 : "o32",
                    (t.flags & kMipsNan2008) != 0 ? ", NaN 2008" : "");
      return;
    case kEm386: std::snprintf(out, size, "x86, %s", bits); return;
    case kEmX86_64: std::snprintf(out, size, "x86-64, %s", bits); return;
    case kEmAarch64: std::snprintf(out, size, "AArch64, %s %s", bits, order); return;
    default: std::snprintf(out, size, "ELF machine %u, %s %s", t.machine, bits, order); return;
  }
}

}  // namespace selfcheck
