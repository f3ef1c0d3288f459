// SPDX-License-Identifier: MIT
// The self-check's parts on their own: which build an ELF header names
// (machine, word size, byte order and the float ABI's flags), whether a
// library of it runs in this process, and its bundle; the names the
// records give each byte a call changed; the escaping of frames in a
// FAIL line; the first difference kept.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "../checks.h"
#include "../elf_target.h"
#include "../records.h"

namespace {

using selfcheck::ElfTarget;

// An ELF header of the given class, byte order, machine and flags, as
// much of it as `n` says (0: the whole header).
std::vector<unsigned char> Header(unsigned elf_class, unsigned data, unsigned machine, std::uint32_t flags,
                                  std::size_t n = 0) {
  // Any class but 1 gets the 64-byte size, so the headers of class 0 and 3 below start at 64 bytes
  // and are cut to the 52 they ask for.
  const std::size_t size = elf_class == 1 ? 52 : 64;
  std::vector<unsigned char> h(size, 0);
  const unsigned char ident[] = {
      0x7f, 'E', 'L', 'F', static_cast<unsigned char>(elf_class), static_cast<unsigned char>(data), 1};
  std::memcpy(h.data(), ident, sizeof ident);
  // Writes the low `len` bytes of v in the order `data` names: 1 is little-endian, anything else
  // big-endian. With data 2, put(18, 0x1234, 2) shifts by 8 and then by 0, so byte 18 is 0x12 and
  // byte 19 is 0x34. v has 32 bits, so len must not exceed 4.
  auto put = [&](std::size_t at, std::uint32_t v, std::size_t len) {
    for (std::size_t i = 0; i < len; ++i) {
      const unsigned shift = static_cast<unsigned>(8 * (data == 1 ? i : len - 1 - i));
      h[at + i] = static_cast<unsigned char>(v >> shift);
    }
  };
  put(16, 3, 2);  // ET_DYN
  put(18, machine, 2);
  put(20, 1, 4);
  // e_entry, e_phoff and e_shoff stand before e_flags and take 4 bytes each in a 32-bit header, 8
  // in a 64-bit one: hence 24 + 12 = 36 against 24 + 24 = 48.
  put(elf_class == 1 ? 36 : 48, flags, 4);
  // The next field, e_ehsize, so that flags read from the wrong place show.
  put(elf_class == 1 ? 40 : 52, static_cast<std::uint32_t>(size), 2);
  // Cut only after every field is written: put() indexes the vector unchecked and needs the full
  // size. As 0 stands for the whole header, an empty one cannot be asked for.
  h.resize(n == 0 ? size : n);
  return h;
}

bool Read(const std::vector<unsigned char>& h, ElfTarget* t) {
  return selfcheck::ReadElfTarget(h.data(), h.size(), t);
}

// The text is copied into the returned string, so nothing points into the local array afterwards.
std::string Describe(const ElfTarget& t) {
  char text[128];
  selfcheck::DescribeTarget(t, text, sizeof text);
  return text;
}

// A target without a bundle gives a null pointer, from which no std::string may be built; "(none)"
// lets the tables state that case like the others.
std::string Bundle(const ElfTarget& t) {
  const char* b = selfcheck::BundleOf(t);
  return b != nullptr ? b : "(none)";
}

constexpr unsigned kArm = 40;
constexpr unsigned kMips = 8;
constexpr unsigned k386 = 3;
constexpr unsigned kX86_64 = 62;
constexpr unsigned kAarch64 = 183;
// The top byte is the EABI version, 5 here. Bit 0x400 states hard float and 0x200 soft float; both
// may be clear, as in the EABI4 rows below.
constexpr std::uint32_t kEabi5Hard = 0x05000400u;
constexpr std::uint32_t kEabi5Soft = 0x05000200u;
constexpr std::uint32_t kMipsO32 = 0x70001007u;  // mips32r2, PIC, CPIC, noreorder
// The same bit as ARM's hard-float flag, so flags mean something only together with the machine.
// The i386 row with flags 0x400 expects it to be ignored there.
constexpr std::uint32_t kMipsNan2008 = 0x00000400u;
constexpr std::uint32_t kMipsAbi2 = 0x00000020u;

TEST(SelfcheckElf, ReadsEachFieldInTheFilesByteOrder) {
  struct Case {
    const char* how;
    std::vector<unsigned char> header;
    ElfTarget want;
  };
  const Case cases[] = {
      {"armhf", Header(1, 1, kArm, kEabi5Hard), {1, 1, kArm, kEabi5Hard}},
      {"mipsel", Header(1, 1, kMips, kMipsO32), {1, 1, kMips, kMipsO32}},
      {"mips big-endian", Header(1, 2, kMips, 0x70001000u), {1, 2, kMips, 0x70001000u}},
      {"x86-64", Header(2, 1, kX86_64, 0), {2, 1, kX86_64, 0}},
      {"sparc64, big-endian", Header(2, 2, 43, 0x00000102u), {2, 2, 43, 0x00000102u}},
      {"aarch64, flags", Header(2, 1, kAarch64, 0x12345678u), {2, 1, kAarch64, 0x12345678u}},
      {"a machine number above 255", Header(1, 2, 0x1234, 0), {1, 2, 0x1234, 0}},
      // e_flags ends at byte 40 of a 32-bit header and 52 of a 64-bit one.
      {"32-bit, 40 bytes", Header(1, 1, kArm, kEabi5Soft, 40), {1, 1, kArm, kEabi5Soft}},
      {"64-bit, 52 bytes", Header(2, 1, kAarch64, 7, 52), {2, 1, kAarch64, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    // No case expects a 9 in any field, so a field that ReadElfTarget leaves unset fails its
    // comparison.
    ElfTarget t{9, 9, 9, 9};
    // A header that is refused ends the whole test here, as the comparisons after it would only
    // look at the nines.
    ASSERT_TRUE(Read(c.header, &t));
    EXPECT_EQ(t.elf_class, c.want.elf_class);
    EXPECT_EQ(t.data, c.want.data);
    EXPECT_EQ(t.machine, c.want.machine);
    EXPECT_EQ(t.flags, c.want.flags);
  }
}

TEST(SelfcheckElf, RefusesWhatIsNoWholeHeader) {
  std::vector<unsigned char> bad_magic = Header(1, 1, kArm, kEabi5Hard);
  bad_magic[3] = 'f';
  std::vector<unsigned char> bad_first = Header(1, 1, kArm, kEabi5Hard);
  bad_first[0] = 0x7e;
  struct Case {
    const char* how;
    std::vector<unsigned char> header;
  };
  // Each row spoils one thing. The flags end at 36 + 4 = 40 or 48 + 4 = 52, so 39 and 51 bytes are
  // one short; 40 bytes would do for a 32-bit header, which shows that the limit must follow the
  // class. The bad classes get 52 bytes, enough for either layout, so length cannot be the reason
  // they are refused.
  const Case cases[] = {
      {"32-bit, 39 bytes", Header(1, 1, kArm, kEabi5Hard, 39)},
      {"64-bit, 51 bytes", Header(2, 1, kAarch64, 0, 51)},
      {"64-bit, 40 bytes", Header(2, 1, kAarch64, 0, 40)},
      {"class 0", Header(0, 1, kArm, 0, 52)},
      {"class 3", Header(3, 1, kArm, 0, 52)},
      {"byte order 0", Header(1, 0, kArm, 0)},
      {"byte order 3", Header(1, 3, kArm, 0)},
      {"ELf", bad_magic},
      {"0x7E first", bad_first},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    ElfTarget t{9, 9, 9, 9};
    EXPECT_FALSE(Read(c.header, &t));
  }
}

// Two builds run in one process when their machine, word size and byte
// order agree and, on ARM, the float ABI (the hard-float flag alone: soft
// and unstated are one ABI); on MIPS the n32 flag and the NaN encoding.
TEST(SelfcheckElf, SameAbiByTheFlagsThatDecideIt) {
  struct Case {
    const char* how;
    ElfTarget a, b;
    bool same;
  };
  // On ARM, 0x05000400 has bit 0x400 and 0x05000200 has not, so they differ; 0x05000200 and
  // 0x05000000 both lack it and agree. "NaN 2008, n32" has one deciding flag on each side, so each
  // flag must be compared by itself, not merely whether one is set. "armhf, i386" has equal flags,
  // leaving the machine alone to tell them apart.
  const Case cases[] = {
      {"armhf, armhf", {1, 1, kArm, kEabi5Hard}, {1, 1, kArm, kEabi5Hard}, true},
      {"armhf, armel", {1, 1, kArm, kEabi5Hard}, {1, 1, kArm, kEabi5Soft}, false},
      {"armel, armhf", {1, 1, kArm, kEabi5Soft}, {1, 1, kArm, kEabi5Hard}, false},
      {"armel, float ABI unstated", {1, 1, kArm, kEabi5Soft}, {1, 1, kArm, 0x05000000u}, true},
      {"armel, EABI4", {1, 1, kArm, kEabi5Soft}, {1, 1, kArm, 0x04000000u}, true},
      {"armhf, EABI4 with hard float", {1, 1, kArm, kEabi5Hard}, {1, 1, kArm, 0x04000400u}, true},
      {"armhf, other low flags", {1, 1, kArm, kEabi5Hard}, {1, 1, kArm, kEabi5Hard | 0x00800000u}, true},
      {"mipsel, mipsel of another ISA", {1, 1, kMips, kMipsO32}, {1, 1, kMips, 0x50001005u}, true},
      {"mipsel, NaN 2008", {1, 1, kMips, kMipsO32}, {1, 1, kMips, kMipsO32 | kMipsNan2008}, false},
      {"mipsel, n32", {1, 1, kMips, kMipsO32}, {1, 1, kMips, kMipsO32 | kMipsAbi2}, false},
      {"NaN 2008, n32", {1, 1, kMips, kMipsNan2008}, {1, 1, kMips, kMipsAbi2}, false},
      {"mipsel, mips big-endian", {1, 1, kMips, kMipsO32}, {1, 2, kMips, kMipsO32}, false},
      {"i386, i386 with flags", {1, 1, k386, 0}, {1, 1, k386, 0x400}, true},
      {"i386, x86-64", {1, 1, k386, 0}, {2, 1, kX86_64, 0}, false},
      {"x86-64, x32", {2, 1, kX86_64, 0}, {1, 1, kX86_64, 0}, false},
      {"armhf, i386", {1, 1, kArm, kEabi5Hard}, {1, 1, k386, kEabi5Hard}, false},
      {"aarch64, aarch64 big-endian", {2, 1, kAarch64, 0}, {2, 2, kAarch64, 0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    // Asked in one order only; the armhf and armel pair is therefore listed both ways round.
    EXPECT_EQ(selfcheck::SameAbi(c.a, c.b), c.same);
  }
}

TEST(SelfcheckElf, BundleAndDescriptionOfEachTarget) {
  struct Case {
    ElfTarget t;
    const char* bundle;
    const char* text;
  };
  // A bundle needs machine, word size, byte order and ABI to match, so the rows change one of them
  // at a time. With both float bits set (0x05000600) hard float wins; with neither, the text says
  // so and soft float is assumed. The x86 text leaves out the byte order, so two rows share it
  // while only the little-endian one has a bundle.
  const Case cases[] = {
      {{1, 1, kArm, kEabi5Hard}, "armhf", "ARM, 32-bit little-endian, EABI5, hard-float"},
      {{1, 1, kArm, kEabi5Soft}, "armel", "ARM, 32-bit little-endian, EABI5, soft-float"},
      {{1, 1, kArm, 0x04000000u},
       "armel",
       "ARM, 32-bit little-endian, EABI4, float ABI not stated, soft-float"},
      {{1, 1, kArm, 0x05000600u}, "armhf", "ARM, 32-bit little-endian, EABI5, hard-float"},
      {{1, 2, kArm, kEabi5Soft}, "(none)", "ARM, 32-bit big-endian, EABI5, soft-float"},
      {{2, 1, kArm, kEabi5Hard}, "(none)", "ARM, 64-bit little-endian, EABI5, hard-float"},
      {{1, 1, kMips, kMipsO32}, "mipsel", "MIPS, 32-bit little-endian, o32"},
      {{1, 1, kMips, kMipsO32 | kMipsNan2008}, "(none)", "MIPS, 32-bit little-endian, o32, NaN 2008"},
      {{1, 1, kMips, kMipsO32 | kMipsAbi2}, "(none)", "MIPS, 32-bit little-endian, n32"},
      {{1, 2, kMips, kMipsO32}, "(none)", "MIPS, 32-bit big-endian, o32"},
      {{2, 1, kMips, kMipsNan2008}, "(none)", "MIPS, 64-bit little-endian, n64, NaN 2008"},
      {{1, 1, k386, 0}, "i386", "x86, 32-bit"},
      {{1, 2, k386, 0}, "(none)", "x86, 32-bit"},
      {{2, 1, kX86_64, 0}, "(none)", "x86-64, 64-bit"},
      {{2, 1, kAarch64, 0}, "(none)", "AArch64, 64-bit little-endian"},
      {{2, 2, 43, 0}, "(none)", "ELF machine 43, 64-bit big-endian"},
      {{1, 1, 0, 0}, "(none)", "ELF machine 0, 32-bit little-endian"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Both helpers return std::string, so these compare characters and not the addresses of the
    // literals.
    EXPECT_EQ(Bundle(c.t), c.bundle);
    EXPECT_EQ(Describe(c.t), c.text);
  }
}

// This program's own target, as compiled, is the one its file's header
// names, and its bundle the build's.
TEST(SelfcheckElf, OwnTargetIsThisProgramsHeader) {
  const int fd = open("/proc/self/exe", O_RDONLY);
  if (fd < 0) GTEST_SKIP() << "no /proc/self/exe to read this program's header from";
  // 64 bytes hold the larger of the two headers; a 32-bit program's 52 fit as well, followed by
  // bytes the reader has no use for.
  std::vector<unsigned char> h(64);
  const ssize_t n = read(fd, h.data(), h.size());
  // Closed before the assertion, which returns from the test when it fails and would leave the
  // descriptor open.
  close(fd);
  // Also catches the -1 of a failed read, which the conversion to std::size_t below would turn
  // into an enormous size.
  ASSERT_GT(n, 0);
  h.resize(static_cast<std::size_t>(n));
  ElfTarget file{};
  ASSERT_TRUE(Read(h, &file));
  const ElfTarget own = selfcheck::OwnTarget();
  EXPECT_EQ(own.elf_class, file.elf_class);
  EXPECT_EQ(own.data, file.data);
  EXPECT_EQ(own.machine, file.machine);
  // The flags are not compared bit by bit: SameAbi and the description look at those that matter,
  // and others, such as the MIPS ISA's, may differ between builds that run together.
  EXPECT_TRUE(selfcheck::SameAbi(own, file)) << Describe(own) << " against " << Describe(file);
  EXPECT_EQ(Describe(own), Describe(file));
  const std::string arch = T0225_DEB_ARCH;
  if (arch == "armhf" || arch == "armel" || arch == "mipsel" || arch == "i386") {
    EXPECT_EQ(Bundle(own), arch);
  } else {
    EXPECT_EQ(Bundle(own), "(none)") << arch << " has no bundle";
  }
}

// ---- the records ---------------------------------------------------------------

using namespace layout;

struct ChangedCase {
  const char* how;
  std::vector<std::pair<Rec, long>> bytes;  // record and offset (negative: before it)
  const char* want;
};

// Flips the given bytes in one of two equal blocks and returns the names ChangedFields finds for
// them. `size` is that of the output buffer, its NUL included. The blocks are static because of
// their size, and laid out afresh on each call, so no case sees the flips of the one before.
std::string Changed(const std::vector<std::pair<Rec, long>>& bytes, std::size_t size = 512) {
  static selfcheck::Records now;
  static selfcheck::Records before;
  now.Reset(0, 5);
  // Copies the start offsets along with the bytes, so both blocks have the same layout.
  before = now;
  // Flipping a bit changes the byte whatever the pattern put there, where storing a fixed value
  // might not. A byte listed twice would be flipped back. Negative offsets land in the guard in
  // front of the record.
  for (const auto& b : bytes) now.Base(b.first)[b.second] ^= 0x01;
  std::vector<char> out(size, '#');
  const std::size_t len = selfcheck::ChangedFields(now, before, out.data(), size);
  // An EXPECT, because the ASSERT macros return without a value and cannot be used in a function
  // that returns a string.
  EXPECT_EQ(len, std::strlen(out.data()));
  return out.data();
}

TEST(SelfcheckRecords, EachChangedByteNamedByItsField) {
  // The offset just past the record, and so the first guard byte after it. The record is 28636
  // bytes long, as the row that names its last byte device@28635 shows.
  const long dev_end = static_cast<long>(kDeviceRecordSize);
  // The offsets are plain numbers, so a moved field in the layout shows up here. Values repeat
  // every 88 bytes from 1952, which makes 1951 + 88 = 2039 an unnamed byte and 2040 the first of
  // point 1's value. Limits repeat every 60 bytes from 15152, and the disabled bytes every 532
  // from 24380 with the hysteresis 268 further on. The last row lists its bytes out of order: the
  // names still come in block order, and send_buf once.
  const ChangedCase cases[] = {
      {"nothing", {}, ""},
      {"byte 0", {{kDevice, 0}}, "device@0"},
      {"link_flag", {{kDevice, 1}}, "link_flag"},
      {"wait_count", {{kDevice, 2}}, "wait_count"},
      {"between wait_count and link_counter", {{kDevice, 3}, {kDevice, 7}}, "device@3 device@7"},
      {"link_counter, first and last byte", {{kDevice, 8}, {kDevice, 11}}, "link_counter"},
      {"after link_counter", {{kDevice, 12}}, "device@12"},
      {"device_no, address", {{kDevice, 16}, {kDevice, 23}}, "device_no address"},
      {"command_type, command_step",
       {{kDevice, 31}, {kDevice, 32}, {kDevice, 35}},
       "command_type command_step"},
      {"after command_step", {{kDevice, 36}}, "device@36"},
      {"point 0's value and event_value",
       {{kDevice, 1952}, {kDevice, 1959}, {kDevice, 1960}, {kDevice, 1967}},
       "point[0].value point[0].event_value"},
      {"after point 0's event_value", {{kDevice, 1968}}, "device@1968"},
      {"point 1's value", {{kDevice, 1951 + 88}, {kDevice, 2040}}, "device@2039 point[1].value"},
      {"point 7's value", {{kDevice, 1952 + 7 * 88}}, "point[7].value"},
      {"limits",
       {{kDevice, 15152}, {kDevice, 15155}, {kDevice, 15156}, {kDevice, 15152 + 60 * 7 + 3}},
       "point[0].limit device@15156 point[7].limit"},
      {"disabled, hysteresis",
       {{kDevice, 24380}, {kDevice, 24381}, {kDevice, 24380 + 268}, {kDevice, 24380 + 271}},
       "point[0].disabled device@24381 point[0].hysteresis"},
      {"point 7's hysteresis, the record's last byte",
       {{kDevice, 24380 + 7 * 532 + 271}, {kDevice, dev_end - 1}},
       "point[7].hysteresis device@28635"},
      {"past the device record", {{kDevice, dev_end}}, "guard"},
      {"before the device record", {{kDevice, -1}}, "guard"},
      {"send_len, send_buf's ends",
       {{kIo, 4099}, {kIo, 4100}, {kIo, 4104}, {kIo, 5127}},
       "io@4099 send_len send_buf"},
      {"send_buf's end, recv_buf's ends, recv_len",
       {{kIo, 5127}, {kIo, 5128}, {kIo, 5131}, {kIo, 5132}, {kIo, 9227}, {kIo, 9228}, {kIo, 9231}},
       "send_buf io@5128 io@5131 recv_buf recv_len"},
      {"past recv_len", {{kIo, 9232}, {kIo, static_cast<long>(kIoRecordSize) - 1}}, "io@9232 io@9295"},
      {"past the I/O record", {{kIo, static_cast<long>(kIoRecordSize)}}, "guard"},
      {"settings",
       {{kSettings, 0}, {kSettings, 3}, {kSettings, 4}, {kSettings, 5}, {kSettings, 6}, {kSettings, 7}},
       "baud data_bits stop_bits parity apply"},
      {"past apply", {{kSettings, 8}, {kSettings, 63}}, "settings@8 settings@63"},
      {"past the settings", {{kSettings, 64}}, "guard"},
      {"a field twice, apart", {{kIo, 4104}, {kIo, 4099}, {kIo, 4200}}, "io@4099 send_buf"},
  };
  for (const ChangedCase& c : cases) {
    SCOPED_TRACE(c.how);
    EXPECT_EQ(Changed(c.bytes), c.want);
  }
}

TEST(SelfcheckRecords, TooManyToNameEndInDots) {
  const std::vector<std::pair<Rec, long>> three = {{kDevice, 1}, {kDevice, 2}, {kDevice, 8}};
  // "link_flag wait_count link_counter" is 33 characters.
  EXPECT_EQ(Changed(three, 34), "link_flag wait_count link_counter");
  // One byte too few for the text and its NUL: 33 - 1 - 3 leaves 29 characters before the dots,
  // and the cut may fall inside a name. Size 12 leaves 8 in the same way.
  EXPECT_EQ(Changed(three, 33), "link_flag wait_count link_cou...");
  EXPECT_EQ(Changed(three, 12), "link_fla...");
}

TEST(SelfcheckRecords, EachRecordOnItsBoundaryAndMisaligned) {
  // The 8 spare bytes let the block begin at each of the shifts 0 to 7, so that Place has to align
  // the address and not merely the index.
  alignas(8) static unsigned char block[BlockSize(8) + 8];
  for (std::size_t shift = 0; shift < 8; ++shift) {
    for (std::size_t misalign : {0u, 1u, 3u, 8u}) {
      SCOPED_TRACE("block at +" + std::to_string(shift) + ", misalign " + std::to_string(misalign));
      std::size_t start[3];
      Place(block + shift, misalign, start);
      std::size_t end = 0;
      for (int r = 0; r < 3; ++r) {
        // A misalignment of 8 leaves the record on a boundary again, hence the remainder on the
        // right.
        EXPECT_EQ((reinterpret_cast<std::uintptr_t>(block + shift) + start[r]) % 8, misalign % 8) << r;
        EXPECT_GE(start[r], end + kGuard + misalign) << r;
        // Rounding up to a boundary costs at most 7 bytes, so a larger gap would be wasted room.
        // Together with the line above, this puts a full guard in front of each record.
        EXPECT_LE(start[r], end + kGuard + 7 + misalign) << r;
        end = start[r] + kRecordSize[r];
      }
      // The guard after the last record has to fit as well, or a write just past that record would
      // leave the block.
      EXPECT_LE(end + kGuard, BlockSize(misalign));
    }
  }
}

TEST(SelfcheckRecords, ReceiveWritesTheBytesAndRecvLen) {
  static selfcheck::Records r;
  r.Reset(3, 9);
  static selfcheck::Records before;
  before = r;
  r.Receive("~2001\r");
  EXPECT_EQ(std::memcmp(r.Base(kIo) + kRecvBuf, "~2001\r", 6), 0);
  // Six characters: the length comes from strlen, so the literal's NUL is neither stored nor
  // counted.
  EXPECT_EQ(r.Get<std::uint32_t>(kIo, kRecvLen), 6u);
  char changed[128];
  selfcheck::ChangedFields(r, before, changed, sizeof changed);
  // Names are given by field, so this shows that nothing outside these two was written, not which
  // bytes of recv_buf were.
  EXPECT_STREQ(changed, "recv_buf recv_len");
  // Every byte from the pattern of the seed: two seeds differ nearly
  // everywhere, one seed is the same every time.
  static selfcheck::Records other;
  other.Reset(3, 10);
  std::size_t same = 0;
  // Compared with `before`, since r now holds the received frame. Unrelated random bytes agree in
  // about 1 of 256 places, so the limit of 1 in 64 leaves ample margin.
  for (std::size_t i = 0; i < selfcheck::kArenaSize; ++i) same += other.bytes[i] == before.bytes[i] ? 1 : 0;
  EXPECT_LT(same, selfcheck::kArenaSize / 64);
  // The block still holds the other seed's bytes, so equality also shows that Reset leaves nothing
  // of the former contents.
  other.Reset(3, 9);
  EXPECT_EQ(std::memcmp(other.bytes, before.bytes, selfcheck::kArenaSize), 0);
}

// ---- the report ------------------------------------------------------------------

TEST(SelfcheckReport, FramesEscapedAsTheFailLineShowsThem) {
  struct Case {
    std::string bytes;
    const char* want;
  };
  // 0x1F, 0x20, 0x7E and 0x7F are the two edges of what is printed as it is. A backslash is
  // doubled, so that an escape in the output cannot be mistaken for text. The fourth string needs
  // its length of 7 spelled out, as it begins with a NUL.
  const Case cases[] = {
      {"~2001\r", "~2001\\r"},
      {"\r\n", "\\r\\n"},
      {"a\\b", "a\\\\b"},
      {std::string("\0\x1f \x7e\x7f\x80\xff", 7), "\\x00\\x1F ~\\x7F\\x80\\xFF"},
      {"", ""},
  };
  for (const Case& c : cases) {
    char out[64];
    std::memset(out, '#', sizeof out);
    selfcheck::Escape(c.bytes.data(), c.bytes.size(), out, sizeof out);
    EXPECT_STREQ(out, c.want);
  }
  // What does not fit, with room for "..." and the NUL, ends in "...".
  const char frame[] = "~20010002600A0000000992FBB0\r";
  struct Cut {
    std::size_t size;
    const char* want;
  };
  // The frame's 28 bytes become 29 characters, the final one taking two. With 3 for the dots and 1
  // for the NUL that makes 33, the smallest size that shows it whole; at 30 the text would just
  // fit, yet it is cut. At 32 there is room for 28 characters, and "\r" is dropped entirely rather
  // than split after its backslash.
  const Cut cuts[] = {{33, "~20010002600A0000000992FBB0\\r"},
                      {32, "~20010002600A0000000992FBB0..."},
                      {31, "~20010002600A0000000992FBB0..."},
                      {30, "~20010002600A0000000992FBB..."},
                      {8, "~200..."}};
  for (const Cut& c : cuts) {
    SCOPED_TRACE(c.size);
    char out[64];
    selfcheck::Escape(frame, sizeof frame - 1, out, c.size);
    EXPECT_STREQ(out, c.want);
  }
}

TEST(SelfcheckReport, TheFirstDifferenceIsTheOneReported) {
  selfcheck::Verdict v{};
  // The second number is the first one rounded to float. They part only in the fifth decimal, so
  // it takes %.17g to show them as different.
  selfcheck::Fail(v, "temperature is %.17g, expected %.17g", 653.36, 653.3599853515625);
  selfcheck::Fail(v, "status is %d", 1);
  EXPECT_TRUE(v.failed);
  EXPECT_STREQ(v.why, "temperature is 653.36000000000001, expected 653.3599853515625");
}

TEST(SelfcheckReport, ReplyFramesAreTheReplyChecksWithinTheWait) {
  std::size_t count = 0;
  const selfcheck::Check* checks = selfcheck::Checks(&count);
  // The exact numbers here and below must be changed along with the list of checks. Being
  // assertions, they also keep the indexing from the end of each list within bounds.
  ASSERT_EQ(count, 40u);
  selfcheck::ReplyFrame frames[32];
  const std::size_t n = selfcheck::ReplyFrames(frames, 32);
  ASSERT_EQ(n, 16u);
  EXPECT_STREQ(frames[0].check, "another address, code 02: 2, link counters cleared");
  EXPECT_STREQ(frames[n - 1].check, "wait_count 5: the frame is read");
  EXPECT_EQ(std::string(frames[n - 1].bytes, frames[n - 1].n), "~20010002600A0000000992FBB0\r");
  EXPECT_EQ(frames[n - 1].result, 1);
  // The timeout check, at index 40 - 9 = 31 of all checks; the last reply frame above belongs to
  // wait_count 5, one poll before it.
  EXPECT_STREQ(checks[count - 9].name, "timeout at wait_count 6: 4, 9600 8N1, apply 1");
  // At most max are written; the count is of them all.
  selfcheck::ReplyFrame two[3] = {};
  // Marks the slot just beyond the max of 2 passed below, so that a write to it would show.
  two[2].check = "untouched";
  // The result can exceed the number of frames written, so a caller must not loop up to it without
  // regard to its own array's size.
  EXPECT_EQ(selfcheck::ReplyFrames(two, 2), 16u);
  EXPECT_STREQ(two[1].check, frames[1].check);
  EXPECT_STREQ(two[2].check, "untouched");
}

}  // namespace
