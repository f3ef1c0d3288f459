// SPDX-License-Identifier: MIT
// Fuzz target: the reply path under any received bytes and any record
// contents, after a request, as the host drives it.
//
// Input: a control block, then the received bytes (fuzz/control_block.h).
//
// Properties checked on every input (a failure aborts with a message):
// - CMDSend_0225 with kind 3 returns 0 and changes no byte; any other kind
//   returns 1 and changes exactly the fields of the request, with the poll
//   for the address word in send_buf.
// - DataAnalyse_0225 returns 1 to 4, the one the decision over the received
//   bytes calls for:
//   recv_len above 4096: 2, and no byte of any record changes;
//   wait_count 6 or more: 4, and only the five SerialSettings fields change,
//   to 9600 baud, 8 data bits, 1 stop bit, parity 0, apply 1;
//   incomplete (3), or rejected before the checksum held (2), which a frame
//   with a character that is not a hexadecimal digit between SOI and EOI
//   is: no byte of any record changes;
//   checksum held: wait_count, link_counter and link_flag are 0, recv_len is
//   lowered by exactly 1 when the frame ends in CR and one byte, and
//   otherwise only points 0-4 value and points 0-2 event_value may change,
//   with the values a reading and an alarm evaluation can give; the status
//   only from INFO characters 13-14 and the temperature only from INFO
//   characters 19-22, so a shorter frame changes no point value, or keeps
//   the temperature.
// - No byte outside the records (64 guard bytes around each) ever changes.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "driver/temperature.h"
#include "frame_oracle.h"
#include "fuzz/control_block.h"
#include "host_fixture.h"
#include "property.h"

namespace {

using fuzz::Check;
using fuzz::Fail;

using fuzz::control::kControlBytes;
using layout::kGuard;
constexpr std::uint32_t kRecvCapacity = 4096;
constexpr std::int32_t kPollType = 0x52;

struct Control {
  std::size_t misalign[3];
  int request_kind;
  std::uint8_t wait_count;
  bool own_command_type;
  bool own_recv_len;
  std::uint32_t recv_len;
  std::int32_t address;
  std::int32_t command_type;
  std::uint32_t seed;
  std::int8_t disabled[3];
  float limit[3];
  float hysteresis[3];
  double value[4];
};

template <typename T>
T Load(const unsigned char* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <typename T>
void Store(unsigned char* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

Control ParseControl(const unsigned char* c) {
  Control k{};
  for (std::size_t r = 0; r < 3; ++r) k.misalign[r] = c[fuzz::control::kMisalignAt + r] % 8u;
  k.request_kind = c[fuzz::control::kRequestKindAt];
  k.wait_count = c[fuzz::control::kWaitCountAt];
  k.own_command_type = (c[fuzz::control::kFlagsAt] & 1u) != 0;
  k.own_recv_len = (c[fuzz::control::kFlagsAt] & 2u) != 0;
  k.recv_len = Load<std::uint32_t>(c + fuzz::control::kRecvLenAt);
  k.address = Load<std::int32_t>(c + fuzz::control::kAddressAt);
  k.command_type = Load<std::int32_t>(c + fuzz::control::kCommandTypeAt);
  k.seed = Load<std::uint32_t>(c + fuzz::control::kSeedAt);
  for (std::size_t i = 0; i < 3; ++i) {
    k.disabled[i] = static_cast<std::int8_t>(c[fuzz::control::kDisabledAt + i]);
    k.limit[i] = Load<float>(c + fuzz::control::kLimitAt + 4 * i);
    k.hysteresis[i] = Load<float>(c + fuzz::control::kHysteresisAt + 4 * i);
  }
  for (std::size_t i = 0; i < 4; ++i) k.value[i] = Load<double>(c + fuzz::control::kValueAt + 8 * i);
  return k;
}

// The three records with guard bytes around each, as one host allocation.
constexpr const std::size_t (&kSizes)[3] = layout::kRecordSize;
constexpr std::size_t kArenaSize =
    kGuard + (kSizes[0] + 16 + kGuard) + (kSizes[1] + 16 + kGuard) + (kSizes[2] + 16 + kGuard);

struct Arena {
  alignas(8) unsigned char bytes[kArenaSize];
  std::size_t start[3];

  unsigned char* Rec(fixture::Rec r) { return bytes + start[static_cast<int>(r)]; }
  unsigned char* Dev(std::size_t off) { return Rec(fixture::Rec::kDevice) + off; }
  unsigned char* Io(std::size_t off) { return Rec(fixture::Rec::kIo) + off; }
  unsigned char* Set(std::size_t off) { return Rec(fixture::Rec::kSettings) + off; }

  void Place(const std::size_t misalign[3]) {
    std::size_t at = kGuard;
    for (int r = 0; r < 3; ++r) {
      at = (at + 7) / 8 * 8;
      start[r] = at + misalign[r];
      at = start[r] + kSizes[r] + kGuard;
    }
  }
};

// The arena the driver works on, and the one it is expected to leave.
Arena g_live;
Arena g_expected;

void FillPattern(unsigned char* p, std::size_t n, std::uint32_t seed) {
  std::uint64_t x = 0x9E3779B97F4A7C15ull ^ seed;
  for (std::size_t i = 0; i < n; i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::memcpy(p + i, &x, n - i < 8 ? n - i : 8);
  }
}

// Where the live arena first differs from the expected one, as a record
// and offset, for the failure message.
void CompareWhole(const char* what) {
  if (std::memcmp(g_live.bytes, g_expected.bytes, kArenaSize) == 0) return;
  std::size_t i = 0;
  while (g_live.bytes[i] == g_expected.bytes[i]) ++i;
  const char* names[3] = {"DeviceRecord", "IoRecord", "SerialSettings"};
  for (int r = 0; r < 3; ++r) {
    if (i >= g_live.start[r] && i < g_live.start[r] + kSizes[r]) {
      std::fprintf(stderr, "\n%s: unexpected byte at %s offset %zu\n", what, names[r], i - g_live.start[r]);
      Fail(what, static_cast<long long>(i - g_live.start[r]));
    }
  }
  std::fprintf(stderr, "\n%s: guard byte %zu written\n", what, i);
  Fail(what, static_cast<long long>(i));
}

// Copies a field that was checked on its own from the live arena into the
// expected one, so that the whole-arena comparison passes over it.
void Accept(std::size_t rec_off_live, std::size_t size) {
  std::memcpy(g_expected.bytes + rec_off_live, g_live.bytes + rec_off_live, size);
}
std::size_t DevAt(std::size_t off) { return g_live.start[0] + off; }

bool SameBits(const unsigned char* a, const unsigned char* b, std::size_t n) {
  return std::memcmp(a, b, n) == 0;
}

void CheckRequest(const Control& k, int result) {
  if (k.request_kind == 3) {
    Check(result == 0, "request kind 3 returns 0", result);
    CompareWhole("request kind 3 touches nothing");
    return;
  }
  Check(result == 1, "a request returns 1", result);
  // The poll: address word, CID1 00, CID2 02, LENGTH 8008, four zero bytes.
  unsigned char poll[26];
  const auto word = static_cast<std::uint16_t>(k.address & 0xFFFF);
  poll[0] = oracle::kSoi;
  for (unsigned j = 0; j < 4; ++j) poll[1 + j] = oracle::UpperDigit(word >> (12 - 4 * j));
  std::memcpy(poll + 5, "0002800800000000", 16);
  const std::uint16_t sum = oracle::Checksum(poll + 1, 20);
  for (unsigned j = 0; j < 4; ++j) poll[21 + j] = oracle::UpperDigit(sum >> (12 - 4 * j));
  poll[25] = oracle::kEoi;

  const std::int32_t step = Load<std::int32_t>(g_expected.Dev(fixture::kCommandStep));
  Store<std::int32_t>(g_expected.Dev(fixture::kCommandStep), step == 0 ? 1 : 0);
  Store<std::int32_t>(g_expected.Dev(fixture::kCommandType), kPollType);
  Store<std::uint8_t>(g_expected.Dev(fixture::kWaitCount), 0);
  Store<std::uint32_t>(g_expected.Io(fixture::kSendLen), 26);
  std::memset(g_expected.Io(fixture::kSendBuf), 0, fixture::kSendBufSize);
  std::memcpy(g_expected.Io(fixture::kSendBuf), poll, sizeof poll);
  std::memset(g_expected.Io(fixture::kRecvBuf), 0, fixture::kRecvBufSize);
  Store<std::uint32_t>(g_expected.Io(fixture::kRecvLen), 0);
  CompareWhole("a request writes exactly its fields");
}

// The alarm pass at t over point i, with limit T and hysteresis H as the
// host configured them: a point writes its state and the temperature as its
// event value, or nothing.
void CheckAlarm(int i, bool upper, float t, const unsigned char* before_value,
                const unsigned char* before_event, std::int8_t disabled, float limit, float hysteresis) {
  unsigned char* value = g_live.Dev(fixture::PointValue(i));
  unsigned char* event = g_live.Dev(fixture::PointEvent(i));
  const bool written = !SameBits(value, before_value, 8) || !SameBits(event, before_event, 8);
  const double s = Load<double>(value);
  const double e = Load<double>(event);
  const double before = Load<double>(before_value);
  if (disabled == 1) {
    Check(!written, "a disabled point is not written", i);
  } else {
    const bool on = upper ? t > limit : t < limit;
    const float clear = limit + hysteresis;
    const bool off = !on && (upper ? clear > t : clear < t);
    const bool first_off = !on && !off && before < 0.0 && (upper ? t <= limit : t >= limit);
    if (on) Check(s == 1.0 && e == static_cast<double>(t), "beyond the limit the alarm is set on at t", i);
    if (off || first_off)
      Check(s == 0.0 && e == static_cast<double>(t), "past the clearing threshold the alarm is set off at t",
            i);
    if (!on && !off && !first_off) Check(!written, "inside the band the alarm holds", i);
  }
  Accept(DevAt(fixture::PointValue(i)), 8);
  Accept(DevAt(fixture::PointEvent(i)), 8);
}

// m: the frame's length once a trailing byte after CR is dropped. INFO runs
// from position 13 up to the four CHKSUM characters before the EOI; the
// status is read only from INFO positions 13-14, the temperature only from
// INFO positions 19-22, whatever the LENGTH says.
void CheckReading(const Control& k, const unsigned char* buf, std::uint32_t m, const Arena& before) {
  const std::uint32_t info_end = m - 5;
  // Every character between SOI and EOI is a hexadecimal digit here.
  const double status = Load<double>(g_live.Dev(fixture::PointValue(fixture::kStatusPoint)));
  Check(status == static_cast<double>(oracle::HexValue(buf[13]) * 16 + oracle::HexValue(buf[14])),
        "the status byte is stored as point 4");
  Accept(DevAt(fixture::PointValue(fixture::kStatusPoint)), 8);

  const unsigned char* t_before =
      before.bytes + before.start[0] + fixture::PointValue(fixture::kTemperaturePoint);
  const unsigned char* t_after = g_live.Dev(fixture::PointValue(fixture::kTemperaturePoint));
  const double temperature = Load<double>(t_after);
  if (status == 1.0 || info_end < 23) {
    Check(SameBits(t_before, t_after, 8), "status 1, or no temperature in INFO, keeps the temperature");
  } else {
    unsigned raw = 0;
    for (int j = 19; j < 23; ++j) raw = raw * 16 + oracle::HexValue(buf[j]);
    Check(temperature == static_cast<double>(static_cast<float>(raw) / 100.0f),
          "the temperature is raw / 100 in single precision", raw);
  }
  Accept(DevAt(fixture::PointValue(fixture::kTemperaturePoint)), 8);

  const auto t = static_cast<float>(temperature);
  for (int i = 0; i < 3; ++i) {
    CheckAlarm(i, i != 2, t, before.bytes + before.start[0] + fixture::PointValue(i),
               before.bytes + before.start[0] + fixture::PointEvent(i), k.disabled[i], k.limit[i],
               k.hysteresis[i]);
  }
}

Arena g_before;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The reply path prints on timeouts and checksum mismatches; libFuzzer
  // reports on stderr, so stdout can go.
  const int null_fd = open("/dev/null", O_WRONLY);
  if (null_fd >= 0) {
    dup2(null_fd, STDOUT_FILENO);
    close(null_fd);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  unsigned char control[kControlBytes] = {};
  std::memcpy(control, data, size < kControlBytes ? size : kControlBytes);
  const Control k = ParseControl(control);
  const unsigned char* received = data + (size < kControlBytes ? size : kControlBytes);
  std::size_t received_len = size > kControlBytes ? size - kControlBytes : 0;
  if (received_len > kRecvCapacity) received_len = kRecvCapacity;

  // The host's records: any contents, then the fields the input names.
  g_live.Place(k.misalign);
  FillPattern(g_live.bytes, kArenaSize, k.seed);
  Store<std::int32_t>(g_live.Dev(fixture::kAddress), k.address);
  for (int i = 0; i < 3; ++i) {
    Store<std::int8_t>(g_live.Dev(fixture::PointDisabled(i)), k.disabled[i]);
    Store<float>(g_live.Dev(fixture::PointLimit(i)), k.limit[i]);
    Store<float>(g_live.Dev(fixture::PointHysteresis(i)), k.hysteresis[i]);
  }
  for (int i = 0; i < 4; ++i) Store<double>(g_live.Dev(fixture::PointValue(i)), k.value[i]);

  auto* dev = reinterpret_cast<DeviceRecord*>(g_live.Rec(fixture::Rec::kDevice));
  auto* io = reinterpret_cast<IoRecord*>(g_live.Rec(fixture::Rec::kIo));
  auto* settings = reinterpret_cast<SerialSettings*>(g_live.Rec(fixture::Rec::kSettings));

  g_expected = g_live;
  CheckRequest(k, CMDSend_0225(k.request_kind, dev, io));

  // What the host does while it waits: stores bytes from index 0, keeps
  // recv_len, raises wait_count.
  std::memcpy(g_live.Io(fixture::kRecvBuf), received, received_len);
  const std::uint32_t n = k.own_recv_len ? k.recv_len : static_cast<std::uint32_t>(received_len);
  Store<std::uint32_t>(g_live.Io(fixture::kRecvLen), n);
  Store<std::uint8_t>(g_live.Dev(fixture::kWaitCount), k.wait_count);
  if (k.own_command_type) Store<std::int32_t>(g_live.Dev(fixture::kCommandType), k.command_type);
  const std::int32_t command_type = Load<std::int32_t>(g_live.Dev(fixture::kCommandType));

  g_before = g_live;
  g_expected = g_live;
  // extra belongs to the host: pointing into a guard shows any use of it.
  const int result = DataAnalyse_0225(dev, io, settings, g_live.bytes + 8);
  Check(result >= 1 && result <= 4, "the result is 1 to 4", result);

  const unsigned char* buf = g_live.Io(fixture::kRecvBuf);
  auto expect_untouched = [&](int expected, const char* what) {
    Check(result == expected, what, result);
    CompareWhole(what);
  };

  if (n > kRecvCapacity) {
    expect_untouched(2, "recv_len above 4096 is refused, nothing changed");
    return 0;
  }
  if (k.wait_count >= 6) {
    Check(result == 4, "wait_count 6 or more is a timeout", result);
    unsigned char* s = g_expected.Set(0);
    Store<std::uint32_t>(s + fixture::kBaud, 9600);
    s[fixture::kDataBits] = 8;
    s[fixture::kStopBits] = 1;
    s[fixture::kParity] = 0;
    s[fixture::kApply] = 1;
    CompareWhole("a timeout rewrites the five settings and nothing else");
    return 0;
  }
  if (n < 18) {
    expect_untouched(3, "fewer than 18 bytes are incomplete, nothing changed");
    return 0;
  }
  if (buf[0] != oracle::kSoi) {
    expect_untouched(2, "no SOI is rejected, nothing changed");
    return 0;
  }
  const bool trailing = buf[n - 2] == oracle::kEoi;
  if (buf[n - 1] != oracle::kEoi && !trailing) {
    expect_untouched(3, "no EOI at the end is incomplete, nothing changed");
    return 0;
  }
  const std::uint32_t m = trailing ? n - 1 : n;
  for (std::uint32_t j = 1; j + 1 < m; ++j) {
    if (!oracle::IsHexDigit(buf[j])) {
      expect_untouched(2,
                       "a frame with a character that is not a hexadecimal digit between SOI and EOI is "
                       "rejected and changes nothing");
      return 0;
    }
  }
  if (!oracle::ChecksumHolds(buf + 1, m - 2)) {
    expect_untouched(2, "a wrong checksum is rejected, nothing changed");
    return 0;
  }

  // The checksum held: the line works.
  Store<std::uint8_t>(g_expected.Dev(fixture::kWaitCount), 0);
  Store<std::int32_t>(g_expected.Dev(fixture::kLinkCounter), 0);
  Store<std::uint8_t>(g_expected.Dev(fixture::kLinkFlag), 0);
  Store<std::uint32_t>(g_expected.Io(fixture::kRecvLen), m);

  if (command_type != kPollType) {
    expect_untouched(2, "a frame for another command is rejected");
    return 0;
  }
  // Every character of the frame is a hexadecimal digit by now.
  unsigned word = 0;
  for (int j = 1; j < 5; ++j) word = word * 16 + oracle::HexValue(buf[j]);
  if (static_cast<std::int32_t>(word) != k.address) {
    expect_untouched(2, "a frame from another address is rejected, whatever its response code");
    return 0;
  }
  // Only a frame from the device's own address gets this far, whatever its
  // response code.
  if (buf[7] != '0' || buf[8] != '2') {
    expect_untouched(1, "a frame of this address without a reading is accepted as it is");
    return 0;
  }
  if (m - 5 < 15) {
    expect_untouched(1, "a frame without a status byte in INFO is accepted without a reading");
    return 0;
  }
  Check(result == 1, "a reading for this address is accepted", result);
  CheckReading(k, buf, m, g_before);
  CompareWhole("a reading writes only the link fields, recv_len and points 0-4");
  return 0;
}
