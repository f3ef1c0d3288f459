// SPDX-License-Identifier: MIT
// reply_fuzz's input: a control block of kControlBytes, then the received
// bytes; a shorter input counts as padded with zeros. Multi-byte fields are
// little endian. The seed corpus's writer (fuzz/make_corpus.py) and the
// sigrok decoder's test read the block's length and the address's offset
// from fuzz/control_block.py, which t0225-fuzz-facts writes from here.
//
//   offset  size   field
//   0       1      DeviceRecord misalignment (mod 8) past an 8-byte boundary
//   1       1      IoRecord misalignment (mod 8)
//   2       1      SerialSettings misalignment (mod 8)
//   3       1      request kind for CMDSend_0225 (3: no request)
//   4       1      wait_count, as the host raised it after the request
//   5       1      flags: bit 0 command_type from offset 16 (else what the
//                  request left), bit 1 recv_len from offset 8 (else the
//                  number of received bytes, at most 4096)
//   6       2      not used
//   8       4      recv_len (flag bit 1), any value, above 4096 too
//   12      4      address
//   16      4      command_type (flag bit 0)
//   20      4      seed of the pattern every other record and guard byte gets
//   24      3      disabled byte of points 0, 1, 2
//   27      1      not used
//   28      3 x 4  limit of points 0, 1, 2 (float)
//   40      3 x 4  hysteresis of points 0, 1, 2 (float)
//   52      4 x 8  value of points 0, 1, 2 (alarm states) and 3 (the earlier
//                  temperature) (double)
//   84      ...    received bytes, stored from recv_buf[0]; beyond 4096 unused
#pragma once

#include <cstddef>

namespace fuzz::control {

inline constexpr std::size_t kMisalignAt = 0;
inline constexpr std::size_t kRequestKindAt = 3;
inline constexpr std::size_t kWaitCountAt = 4;
inline constexpr std::size_t kFlagsAt = 5;
inline constexpr std::size_t kRecvLenAt = 8;
inline constexpr std::size_t kAddressAt = 12;
inline constexpr std::size_t kCommandTypeAt = 16;
inline constexpr std::size_t kSeedAt = 20;
inline constexpr std::size_t kDisabledAt = 24;
inline constexpr std::size_t kLimitAt = 28;
inline constexpr std::size_t kHysteresisAt = 40;
inline constexpr std::size_t kValueAt = 52;
inline constexpr std::size_t kPoints = 3;  // limit points 0, 1, 2
inline constexpr std::size_t kValues = 4;  // their states and the earlier temperature
inline constexpr std::size_t kControlBytes = kValueAt + 8 * kValues;
static_assert(kLimitAt == kDisabledAt + kPoints + 1 && kHysteresisAt == kLimitAt + 4 * kPoints &&
                  kValueAt == kHysteresisAt + 4 * kPoints,
              "the fields follow one another");
static_assert(kControlBytes == 84, "the control block's length, as the seed corpus has it");

}  // namespace fuzz::control
