// SPDX-License-Identifier: MIT
// What a host's UART at other line settings receives of the sensor's
// bytes, worked out bit by bit by hand for the short rows.
#include "tools/sensor_sim/uart.h"

#include <gtest/gtest.h>

#include <string>

#include "host_fixture.h"
#include "tools/common/text.h"

namespace {

tools::LineSettings At(unsigned baud, int data_bits = 8, tools::Parity parity = tools::Parity::kNone,
                       int stop_bits = 1) {
  tools::LineSettings s;
  s.baud = baud;
  s.data_bits = data_bits;
  s.parity = parity;
  s.stop_bits = stop_bits;
  return s;
}

TEST(Uart, WhatTheHostReceivesAtOtherSettings) {
  using tools::Parity;
  const std::string reply = oracle::Reading(0x2001, 0, 2450);
  struct Case {
    const char* name;
    std::string sent;
    tools::LineSettings sensor, host;
    std::string received;
  };
  const Case cases[] = {
      {"the same settings: unchanged", reply, At(9600), At(9600), reply},
      // '~' is 0x7E: start 0, bits 0 1 1 1 1 1 1 0, stop 1. At twice the
      // speed each sent bit is sampled twice: start, then 0 0 0 1 1 1 1 1
      // (0xF8), a stop in the sender's bit 4; its bit 7 starts another
      // character, 0 then high: 0xFE.
      {"twice the speed: one byte becomes two", "~", At(9600), At(19200), "\xF8\xFE"},
      // At half the speed a sampled bit is every second sent one: of "~~"
      // the host reads bits 2, 4, 6, the stop, then the second byte's 0, 2,
      // 4, 6: 1 1 1 1 0 1 1 1 (0xEF), its stop in the second's stop bit.
      {"half the speed: two bytes become one", "~~", At(19200), At(9600), "\xEF"},
      // Seven data bits and a parity bit cover the eight data bits of an
      // 8N1 byte: 7-bit ASCII comes through.
      {"7E1 reads ASCII sent 8N1", reply, At(9600), At(9600, 7, Parity::kEven), reply},
      // One bit longer a character: the parity bit is read in the sender's
      // stop bit, the stop bit in the next start bit, a framing error (NUL).
      // The next falling edge is the second byte's bit 7 (slot 18): start,
      // then slots 19 to 26, parity 27, and the stop in slot 28, the third
      // byte's bit 7, low again: two NULs for three bytes.
      {"8E1 against 8N1", "~~~", At(9600), At(9600, 8, Parity::kEven), std::string("\0\0", 2)},
      // The receiver checks the first stop bit only.
      {"two stop bits against one", reply, At(9600), At(9600, 8, Parity::kNone, 2), reply},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tools::Escape(sensor::Received(c.sent, c.sensor, c.host)), tools::Escape(c.received));
  }
}

// At a wrong baud rate no frame survives: what arrives has no end
// character where the reply had it, and is not the reply.
TEST(Uart, NoFrameSurvivesAWrongBaudRate) {
  const std::string reply = oracle::Reading(0x2001, 0, 2450);
  for (const unsigned host_baud : {1200u, 2400u, 4800u, 19200u, 38400u, 115200u}) {
    SCOPED_TRACE(host_baud);
    const std::string got = sensor::Received(reply, At(9600), At(host_baud));
    EXPECT_NE(got, reply);
    EXPECT_EQ(got.find(reply), std::string::npos);
  }
}

}  // namespace
