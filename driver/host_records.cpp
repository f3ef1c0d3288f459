// SPDX-License-Identifier: MIT
#include "driver/host_records.h"

#include <cstring>

namespace driver {

void ClearSendBuf(IoRecord* io) {
  std::memset(At(io, port::send_buf), 0, port::send_buf.size);
  // The typed zero is required: a plain 0 would deduce int against the field's uint32_t and not
  // compile.
  Set(io, port::send_len, std::uint32_t{0});
}

void ClearRecvBuf(IoRecord* io) {
  std::memset(At(io, port::recv_buf), 0, port::recv_buf.size);
  // recv_len starts at 5132 + 4096 = 9228, just past the fill, so it needs its own store.
  Set(io, port::recv_len, std::uint32_t{0});
}

int Bauset(SerialSettings* s, std::uint32_t baud, std::uint8_t data_bits, std::uint8_t stop_bits,
           std::uint8_t parity) {
  Set(s, serial::baud, baud);
  Set(s, serial::data_bits, data_bits);
  Set(s, serial::parity, parity);
  Set(s, serial::stop_bits, stop_bits);
  Set(s, serial::apply, std::uint8_t{1});
  return 1;
}

}  // namespace driver
