// SPDX-License-Identifier: MIT
#include "checks.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "records.h"

namespace selfcheck {
namespace {

// Results of the entry points, as the host reads them.
constexpr int kSent = 1;        // CMDSend_0225: a frame in send_buf
constexpr int kNotSent = 0;     // CMDSend_0225: request kind 3
constexpr int kOk = 1;          // DataAnalyse_0225: a frame accepted
constexpr int kBad = 2;         // rejected
constexpr int kIncomplete = 3;  // no whole frame yet
constexpr int kTimeout = 4;     // wait_count reached 6

// The reading reply of the device at address word 0x2001: status 0 and
// raw 0x0992, 24.50 degrees.
constexpr char kExample[] = "~20010002600A0000000992FBB0\r";
constexpr std::size_t kExampleLen = sizeof kExample - 1;  // 28

// The driver's console lines, on standard output.
constexpr char kRejectedLine[] = "\r\n TYPE:0x52  RCV Data:Useless_Data";
constexpr char kTimeoutLine[] = "\r\nTIME_OUT-_KP_T640_-17-6\r\n";  // device_no 17, wait_count 6

// What a call may change, field by field in record order.
constexpr char kNothing[] = "";
constexpr char kLinkReset[] = "link_flag wait_count link_counter";
constexpr char kReading[] =
    "link_flag wait_count link_counter point[0].value point[0].event_value point[1].value "
    "point[1].event_value point[2].value point[2].event_value point[3].value point[4].value";
constexpr char kReadingCrLf[] =
    "link_flag wait_count link_counter point[0].value point[0].event_value point[1].value "
    "point[1].event_value point[2].value point[2].event_value point[3].value point[4].value recv_len";
constexpr char kStatusOnly[] =
    "link_flag wait_count link_counter point[0].value point[0].event_value point[1].value "
    "point[1].event_value point[2].value point[2].event_value point[4].value";
constexpr char kRequest[] = "wait_count command_type command_step send_len send_buf recv_buf recv_len";
constexpr char kSettingsWritten[] = "baud data_bits stop_bits parity apply";

// One set of records at a time, and its copy from before a call.
Records g_records;
Records g_before;
char g_console[1024];
std::size_t g_console_len;

// ---- a library that dies -------------------------------------------------------

const char* volatile g_running = "loading";
volatile int g_report_fd = 1;  // standard output, also while it is captured

void Say(const char* text) {
  std::size_t n = std::strlen(text);
  while (n > 0) {
    const ssize_t k = write(g_report_fd, text, n);
    if (k <= 0) return;
    text += k;
    n -= static_cast<std::size_t>(k);
  }
}

extern "C" void OnCrash(int sig) {
  const char* what = sig == SIGILL    ? "SIGILL, an illegal instruction: code for a newer CPU or another FPU"
                     : sig == SIGBUS  ? "SIGBUS, a bus error: a misaligned access on a strict-alignment core"
                     : sig == SIGSEGV ? "SIGSEGV, a segmentation fault"
                     : sig == SIGFPE  ? "SIGFPE, an arithmetic exception"
                                      : "SIGTRAP, a trap";
  const char* name = g_running;
  Say("FAIL  ");
  Say(name);
  Say(": the library died of ");
  Say(what);
  Say("\nt0225-selfcheck: a check crashed: ");
  Say(name);
  Say("\n");
  _exit(1);
}

// ---- the driver's console, captured ----------------------------------------

// Standard output goes to a pipe for the length of one call, so the
// driver's lines are compared here and never mixed into the report. The
// pipe does not block: a driver that printed more than a pipe holds loses
// the rest rather than hanging the check.
struct Capture {
  int saved = -1;
  int read_end = -1;
};

Capture BeginCapture() {
  Capture c;
  std::fflush(stdout);
  int fds[2];
  if (pipe(fds) != 0) return c;
  // FIONBIO rather than fcntl: glibc 2.28 gave fcntl a new symbol version.
  int non_blocking = 1;
  ioctl(fds[1], FIONBIO, &non_blocking);
  c.saved = dup(1);
  if (c.saved < 0 || dup2(fds[1], 1) < 0) {
    if (c.saved >= 0) close(c.saved);
    close(fds[0]);
    close(fds[1]);
    c.saved = -1;
    return c;
  }
  close(fds[1]);
  c.read_end = fds[0];
  g_report_fd = c.saved;
  return c;
}

void EndCapture(Capture& c) {
  g_console_len = 0;
  std::fflush(stdout);
  std::clearerr(stdout);
  if (c.saved < 0) return;
  dup2(c.saved, 1);
  g_report_fd = 1;
  close(c.saved);
  for (;;) {
    const ssize_t n = read(c.read_end, g_console + g_console_len, sizeof g_console - 1 - g_console_len);
    if (n <= 0) break;
    g_console_len += static_cast<std::size_t>(n);
    if (g_console_len == sizeof g_console - 1) break;
  }
  g_console[g_console_len] = '\0';
  close(c.read_end);
}

// ---- calls as the host makes them ---------------------------------------------

int CmdSend(const Driver& d, int kind) {
  Capture c = BeginCapture();
  const int result = d.cmd_send(kind, g_records.dev(), g_records.io());
  EndCapture(c);
  return result;
}

// The host's records as they stand, the bytes received from index 0, and
// the reply path's answer; g_before holds the records from before the call.
int Analyse(const Driver& d, const char* bytes, std::size_t n) {
  g_records.Receive(bytes, n);
  g_before = g_records;
  Capture c = BeginCapture();
  const int result = d.analyse(g_records.dev(), g_records.io(), g_records.settings(), nullptr);
  EndCapture(c);
  return result;
}
int Analyse(const Driver& d, const char* text) { return Analyse(d, text, std::strlen(text)); }

// ---- comparisons -------------------------------------------------------------

void ExpectResult(Verdict& v, const char* call, int got, int want) {
  if (got != want) Fail(v, "%s answered %d, expected %d", call, got, want);
}

void ExpectBytes(Verdict& v, const char* what, const char* got, std::size_t got_n, const char* want) {
  const std::size_t want_n = std::strlen(want);
  if (got_n == want_n && std::memcmp(got, want, want_n) == 0) return;
  char g[160];
  char w[160];
  Escape(got, got_n, g, sizeof g);
  Escape(want, want_n, w, sizeof w);
  Fail(v, "%s \"%s\", expected \"%s\"", what, g, w);
}

void ExpectConsole(Verdict& v, const char* want) {
  ExpectBytes(v, "console", g_console, g_console_len, want);
}

void ExpectChanged(Verdict& v, const char* want) {
  char got[512];
  ChangedFields(g_records, g_before, got, sizeof got);
  if (std::strcmp(got, want) != 0) {
    Fail(v, "changed [%s], expected [%s]", got, want);
  }
}

// A stored double, bit for bit: 24.510000228881836 is not 24.51.
void ExpectDouble(Verdict& v, const char* what, std::size_t off, double want) {
  const double got = g_records.Get<double>(kDevice, off);
  if (std::memcmp(&got, &want, sizeof got) != 0) Fail(v, "%s is %.17g, expected %.17g", what, got, want);
}

void ExpectPoint(Verdict& v, int i, double value, double event) {
  char what[40];
  std::snprintf(what, sizeof what, "point %d value", i);
  ExpectDouble(v, what, PointValue(i), value);
  std::snprintf(what, sizeof what, "point %d event_value", i);
  ExpectDouble(v, what, PointEvent(i), event);
}

template <typename T>
void ExpectField(Verdict& v, Rec r, std::size_t off, const char* name, T want) {
  const T got = g_records.Get<T>(r, off);
  if (got != want) Fail(v, "%s is %ld, expected %ld", name, static_cast<long>(got), static_cast<long>(want));
}

// ---- the records of a device after its poll ---------------------------------

// The host's records after the request for address word 0x2001 (device 17),
// every other byte from a pattern so that a stray write shows, and every
// field the reply path may write set to a value it will not write: alarm
// points not yet evaluated (-1.0, event -7.0), upper limits 30 and 40,
// lower limit 10, hysteresis 0; temperature 11.0, status 7.0.
bool Polled(const Driver& d, Verdict& v, std::size_t misalign = 0) {
  g_records.Reset(misalign, 0xC0FFEE + static_cast<std::uint32_t>(misalign));
  g_records.Put<std::int32_t>(kDevice, kAddress, 0x2001);
  g_records.Put<std::int32_t>(kDevice, kDeviceNo, 17);
  const int sent = CmdSend(d, 0);
  if (sent != kSent) {
    Fail(v, "CMDSend_0225 answered %d to the poll, expected 1", sent);
    return false;
  }
  g_records.Put<std::uint8_t>(kDevice, kWaitCount, 3);
  g_records.Put<std::uint8_t>(kDevice, kLinkFlag, 1);
  g_records.Put<std::int32_t>(kDevice, kLinkCounter, 0x01020309);  // a byte in each place
  const float limits[3] = {30.0f, 40.0f, 10.0f};
  for (int i = 0; i < 3; ++i) {
    g_records.Put<double>(kDevice, PointValue(i), -1.0);
    g_records.Put<double>(kDevice, PointEvent(i), -7.0);
    g_records.Put<float>(kDevice, PointLimit(i), limits[i]);
    g_records.Put<float>(kDevice, PointHysteresis(i), 0.0f);
    g_records.Put<std::int8_t>(kDevice, PointDisabled(i), 0);
  }
  g_records.Put<double>(kDevice, PointValue(kTemperaturePoint), 11.0);
  g_records.Put<double>(kDevice, PointValue(kStatusPoint), 7.0);
  for (std::size_t off = 0; off < 8; ++off) g_records.Put<std::uint8_t>(kSettings, off, 0xEE);
  return true;
}

void SetPoint(int i, double state, float limit, float hysteresis) {
  g_records.Put<double>(kDevice, PointValue(i), state);
  g_records.Put<float>(kDevice, PointLimit(i), limit);
  g_records.Put<float>(kDevice, PointHysteresis(i), hysteresis);
}

void ExpectLinkReset(Verdict& v) {
  ExpectField<std::uint8_t>(v, kDevice, kWaitCount, "wait_count", 0);
  ExpectField<std::int32_t>(v, kDevice, kLinkCounter, "link_counter", 0);
  ExpectField<std::uint8_t>(v, kDevice, kLinkFlag, "link_flag", 0);
}

// ---- request path --------------------------------------------------------------

struct PollRow {
  std::int32_t address;
  const char* frame;
};

// Worked out by hand from the framing: the address word, CID1 00, CID2 02,
// LENGTH 8008 for eight INFO characters, INFO 00000000, CHKSUM the 16-bit
// two's complement of the sum of the characters between ~ and CHKSUM.
constexpr PollRow kPolls[] = {
    {0x2001, "~20010002800800000000FC2B\r"},  {0x0001, "~00010002800800000000FC2D\r"},
    {0x2101, "~21010002800800000000FC2A\r"},  {0x1234, "~12340002800800000000FC24\r"},
    {-1, "~FFFF0002800800000000FBD6\r"},       // the low 16 bits of 0xFFFFFFFF
    {0x12001, "~20010002800800000000FC2B\r"},  // the low 16 bits only
};

void PollFrame(const Driver& d, const void* row, Verdict& v) {
  const auto& p = *static_cast<const PollRow*>(row);
  g_records.Reset(0, 11);
  g_records.Put<std::int32_t>(kDevice, kAddress, p.address);
  g_records.Put<std::int32_t>(kDevice, kCommandStep, 0);
  g_records.Put<std::uint8_t>(kDevice, kWaitCount, 9);
  g_records.Put<std::int32_t>(kDevice, kCommandType, 0x11);
  g_before = g_records;
  ExpectResult(v, "CMDSend_0225", CmdSend(d, 0), kSent);
  const std::uint32_t len = g_records.Get<std::uint32_t>(kIo, kSendLen);
  const auto* sent = reinterpret_cast<const char*>(g_records.Base(kIo) + kSendBuf);
  ExpectBytes(v, "send_buf", sent, len < kSendBufSize ? len : kSendBufSize, p.frame);
  for (std::size_t i = len; i < kSendBufSize; ++i) {
    if (sent[i] != 0)
      Fail(v, "send_buf[%u] is 0x%02x after the frame, expected 0", static_cast<unsigned>(i),
           static_cast<unsigned char>(sent[i]));
  }
  const unsigned char* recv = g_records.Base(kIo) + kRecvBuf;
  for (std::size_t i = 0; i < kRecvBufSize; ++i) {
    if (recv[i] != 0) Fail(v, "recv_buf[%u] is 0x%02x, expected cleared", static_cast<unsigned>(i), recv[i]);
  }
  ExpectField<std::uint32_t>(v, kIo, kRecvLen, "recv_len", 0);
  ExpectField<std::uint8_t>(v, kDevice, kWaitCount, "wait_count", 0);
  ExpectField<std::int32_t>(v, kDevice, kCommandType, "command_type", 0x52);
  ExpectField<std::int32_t>(v, kDevice, kCommandStep, "command_step", 1);
  ExpectChanged(v, kRequest);
}

void CommandStepAlternates(const Driver& d, const void*, Verdict& v) {
  g_records.Reset(0, 12);
  g_records.Put<std::int32_t>(kDevice, kAddress, 0x2001);
  g_records.Put<std::int32_t>(kDevice, kCommandStep, 0);
  const std::int32_t steps[] = {1, 0, 1, 0};
  for (std::int32_t want : steps) {
    ExpectResult(v, "CMDSend_0225", CmdSend(d, 0), kSent);
    ExpectField<std::int32_t>(v, kDevice, kCommandStep, "command_step", want);
  }
  // Request kinds other than 3 poll alike.
  ExpectResult(v, "CMDSend_0225 kind 4", CmdSend(d, 4), kSent);
}

void KindThreeTouchesNothing(const Driver& d, const void*, Verdict& v) {
  g_records.Reset(0, 13);
  g_records.Put<std::int32_t>(kDevice, kAddress, 0x2001);
  g_before = g_records;
  ExpectResult(v, "CMDSend_0225 kind 3", CmdSend(d, 3), kNotSent);
  ExpectChanged(v, kNothing);
}

// ---- a reading ---------------------------------------------------------------

void Reading(const Driver& d, const void*, Verdict& v) {
  if (!Polled(d, v)) return;
  ExpectResult(v, "DataAnalyse_0225", Analyse(d, kExample), kOk);
  ExpectDouble(v, "status", PointValue(kStatusPoint), 0.0);
  ExpectDouble(v, "temperature", PointValue(kTemperaturePoint), 24.5);
  // The first evaluation at 24.5: below both upper limits, above the lower.
  for (int i = 0; i < 3; ++i) ExpectPoint(v, i, 0.0, 24.5);
  ExpectLinkReset(v);
  ExpectChanged(v, kReading);
  ExpectConsole(v, "");
}

void StatusOneKeepsTheTemperature(const Driver& d, const void*, Verdict& v) {
  if (!Polled(d, v)) return;
  ExpectResult(v, "DataAnalyse_0225", Analyse(d, "~20010002600A0100000992FBAF\r"), kOk);
  ExpectDouble(v, "status", PointValue(kStatusPoint), 1.0);
  ExpectDouble(v, "temperature", PointValue(kTemperaturePoint), 11.0);
  // The alarms are evaluated at the temperature kept.
  for (int i = 0; i < 3; ++i) ExpectPoint(v, i, 0.0, 11.0);
  ExpectChanged(v, kStatusOnly);
}

// Three alarm points through a ramp of readings, each alarm on, in its band
// (its state held, its event value not written) and off:
//   UPPER_ALARM_A  T 28,   H -2:  on above 28, off below 26
//   UPPER_ALARM_B  T 30.5, H -1:  on above 30.5, off below 29.5
//   LOWER_ALARM    T 20,   H 1.5: on below 20, off above 21.5
struct RampStep {
  const char* frame;
  double temperature;
  double state[3];
  double event[3];
};

constexpr RampStep kRamp[] = {
    {"~20010002600A0000000992FBB0\r", 24.5, {0, 0, 0}, {24.5, 24.5, 24.5}},  // first evaluation
    {"~20010002600A0000000B54FBA9\r", 29.0, {1, 0, 0}, {29.0, 29.0, 29.0}},
    {"~20010002600A0000000A8CFB98\r", 27.0, {1, 0, 0}, {29.0, 27.0, 27.0}},  // A in its band
    {"~20010002600A0000000C1CFB9D\r", 31.0, {1, 1, 0}, {31.0, 31.0, 31.0}},
    {"~20010002600A0000000BB8FB98\r", 30.0, {1, 1, 0}, {30.0, 31.0, 30.0}},  // B in its band
    {"~20010002600A0000000A28FBA9\r", 26.0, {1, 0, 0}, {30.0, 26.0, 26.0}},  // A at T + H: held
    {"~20010002600A00000009C4FBA4\r", 25.0, {0, 0, 0}, {25.0, 25.0, 25.0}},
    {"~20010002600A0000000AF0FB9D\r", 28.0, {0, 0, 0}, {25.0, 28.0, 28.0}},  // A at T, off: held
    {"~20010002600A000000079EFB9F\r", 19.5, {0, 0, 1}, {19.5, 19.5, 19.5}},
    {"~20010002600A0000000866FBB0\r", 21.5, {0, 0, 1}, {21.5, 21.5, 19.5}},  // lower at T + H: held
    {"~20010002600A0000000898FBAB\r", 22.0, {0, 0, 0}, {22.0, 22.0, 22.0}},
    {"~20010002600A0000000802FBBA\r", 20.5, {0, 0, 0}, {20.5, 20.5, 22.0}},  // lower in its band, off
};

void AlarmRamp(const Driver& d, const void* row, Verdict& v) {
  const int point = *static_cast<const int*>(row);
  if (!Polled(d, v)) return;
  SetPoint(0, -1.0, 28.0f, -2.0f);
  SetPoint(1, -1.0, 30.5f, -1.0f);
  SetPoint(2, -1.0, 20.0f, 1.5f);
  for (const RampStep& s : kRamp) {
    ExpectResult(v, "CMDSend_0225", CmdSend(d, 0), kSent);
    ExpectResult(v, "DataAnalyse_0225", Analyse(d, s.frame), kOk);
    ExpectDouble(v, "temperature", PointValue(kTemperaturePoint), s.temperature);
    if (v.failed) return;
    ExpectPoint(v, point, s.state[point], s.event[point]);
    if (v.failed) {
      char at[64];
      std::snprintf(at, sizeof at, " (at %.2f)", s.temperature);
      std::strncat(v.why, at, sizeof v.why - std::strlen(v.why) - 1);
      return;
    }
  }
}

constexpr int kPointA = 0;
constexpr int kPointB = 1;
constexpr int kPointLower = 2;

void FirstEvaluation(const Driver& d, const void*, Verdict& v) {
  if (!Polled(d, v)) return;
  // 19.00 inside each band. Not yet evaluated (any negative value): off.
  // Already evaluated: held.
  SetPoint(0, -1.0, 20.0f, -2.0f);  // upper, band 18 to 20
  SetPoint(1, 1.0, 20.0f, -2.0f);   // the same, in alarm
  SetPoint(2, -0.5, 18.5f, 1.0f);   // lower, band 18.5 to 19.5
  ExpectResult(v, "DataAnalyse_0225", Analyse(d, "~20010002600A000000076CFBA4\r"), kOk);
  ExpectPoint(v, 0, 0.0, 19.0);
  ExpectPoint(v, 1, 1.0, -7.0);
  ExpectPoint(v, 2, 0.0, 19.0);
}

void DisabledPoint(const Driver& d, const void*, Verdict& v) {
  if (!Polled(d, v)) return;
  // Every point would go on at 24.50; only a disabled byte of exactly 1
  // keeps one from being evaluated.
  SetPoint(0, -1.0, 10.0f, 0.0f);
  SetPoint(1, -1.0, 10.0f, 0.0f);
  SetPoint(2, -1.0, 30.0f, 0.0f);
  g_records.Put<std::int8_t>(kDevice, PointDisabled(0), 1);
  g_records.Put<std::int8_t>(kDevice, PointDisabled(1), 2);
  g_records.Put<std::int8_t>(kDevice, PointDisabled(2), -1);
  ExpectResult(v, "DataAnalyse_0225", Analyse(d, kExample), kOk);
  ExpectPoint(v, 0, -1.0, -7.0);
  ExpectPoint(v, 1, 1.0, 24.5);
  ExpectPoint(v, 2, 1.0, 24.5);
}

// ---- single precision ----------------------------------------------------------

struct ConversionRow {
  const char* frame;
  double celsius;  // the float quotient raw / 100, widened
};

constexpr ConversionRow kConversions[] = {
    {"~20010002600A000000FF38FB8D\r", 653.3599853515625},     // raw 0xFF38, unsigned: no sign applied
    {"~20010002600A0000000001FBC3\r", 0.009999999776482582},  // raw 1
    {"~20010002600A0000000993FBAF\r", 24.510000228881836},    // raw 2451
    {"~20010002600A000000FFFFFB6C\r", 655.3499755859375},     // raw 0xFFFF
};

void Conversion(const Driver& d, const void* row, Verdict& v) {
  const auto& c = *static_cast<const ConversionRow*>(row);
  if (!Polled(d, v)) return;
  ExpectResult(v, "DataAnalyse_0225", Analyse(d, c.frame), kOk);
  ExpectDouble(v, "temperature", PointValue(kTemperaturePoint), c.celsius);
  ExpectDouble(v, "point 0 event_value (the alarm pass's value)", PointEvent(0), c.celsius);
}

void AlarmsAt2949(const Driver& d, const void*, Verdict& v) {
  if (!Polled(d, v)) return;
  // Raw 2949 is 29.489999771118164 as a float, below the exact 29.49. All
  // three points start in alarm; each one's limit and hysteresis make a
  // wider quotient or a wider T + H (an x87 FPU keeps 64 mantissa bits)
  // decide otherwise:
  //   A, upper, T 29.49f, H 0.5: v equals T, not above it: off. As the
  //     quotient 29.49 it is above T: on.
  //   B, upper, T 30, H -0.51f: T + H rounds to v: inside the band, held.
  //     Kept wider, 29.490000009536743 is above v: off.
  //   C, lower, T 29, H 0.4899995f: T + H rounds to v: held. Kept wider,
  //     29.489999502897263 is below v: off.
  SetPoint(0, 1.0, 29.49f, 0.5f);
  SetPoint(1, 1.0, 30.0f, -0.51f);
  SetPoint(2, 1.0, 29.0f, 0.4899995f);
  ExpectResult(v, "DataAnalyse_0225", Analyse(d, "~20010002600A0000000B85FBA5\r"), kOk);
  const double t = 29.489999771118164;
  ExpectDouble(v, "temperature", PointValue(kTemperaturePoint), t);
  ExpectPoint(v, 0, 0.0, t);
  ExpectPoint(v, 1, 1.0, -7.0);
  ExpectPoint(v, 2, 1.0, -7.0);
}

void ClearingThresholdAt20(const Driver& d, const void*, Verdict& v) {
  if (!Polled(d, v)) return;
  // At 20.00, T + H is exactly 20.0f for both points, so each holds; summed
  // in double 20.1f + -0.1f lies above 20 and 19.9f + 0.1f below, and
  // either point would go off.
  SetPoint(0, 1.0, 20.1f, -0.1f);  // upper
  SetPoint(1, 0.0, 10.0f, 0.0f);   // upper, on: the pass did run
  SetPoint(2, 1.0, 19.9f, 0.1f);   // lower
  ExpectResult(v, "DataAnalyse_0225", Analyse(d, "~20010002600A00000007D0FBA9\r"), kOk);
  ExpectDouble(v, "temperature", PointValue(kTemperaturePoint), 20.0);
  ExpectPoint(v, 0, 1.0, -7.0);
  ExpectPoint(v, 1, 1.0, 20.0);
  ExpectPoint(v, 2, 1.0, -7.0);
}

// ---- frames the reply path judges ----------------------------------------

struct ReplyRow {
  const char* bytes;
  std::size_t n;  // 0: strlen
  std::uint8_t wait_count;
  int result;
  const char* console;
  const char* changed;
};

constexpr char kGarbageFirst[] = "\xff~20010002600A0000000992FBB0\r";

constexpr ReplyRow kAnotherAddress = {"~20020002600A0000000992FBAF\r", 0, 3, kBad, "", kLinkReset};
constexpr ReplyRow kAnotherAddress00 = {"~20020000600A0000000992FBB1\r", 0, 3, kBad, "", kLinkReset};
// A battery unit on the same pair: CID1 46, CID2 42.
constexpr ReplyRow kBatteryUnit = {"~20024642E00202FD33\r", 0, 3, kBad, "", kLinkReset};
constexpr ReplyRow kResponse00 = {"~20010000600A0000000992FBB2\r", 0, 3, kOk, "", kLinkReset};
constexpr ReplyRow kNoInfo = {"~200100020000FDBB\r", 0, 3, kOk, "", kLinkReset};
constexpr ReplyRow kNoStart = {"X20010002600A0000000992FBB0\r", 0, 3, kBad, "", kNothing};
constexpr ReplyRow kGarbage = {kGarbageFirst, sizeof kGarbageFirst - 1, 3, kBad, "", kNothing};
constexpr ReplyRow kWrongChecksum = {"~20010002600A0000000992FBB1\r", 0, 3, kBad, kRejectedLine, kNothing};
// Status 0 and 25.75 C with a NUL after its ninth character, as a tty hands
// on a break: the checksum still holds, every field after it is shifted.
constexpr char kBreakInReading[] =
    "~20010002\0"
    "600A0000000A0FFB9D\r";
constexpr ReplyRow kBreak = {kBreakInReading, sizeof kBreakInReading - 1, 3, kBad, kRejectedLine, kNothing};
constexpr ReplyRow kMixedCase = {"~20010002600A0000000992Fbb0\r", 0, 3, kBad, kRejectedLine, kNothing};
constexpr ReplyRow kSeventeen = {kExample, 17, 3, kIncomplete, "", kNothing};
constexpr ReplyRow kNoEnd = {kExample, kExampleLen - 1, 3, kIncomplete, "", kNothing};
constexpr ReplyRow kNothingYet = {"", 0, 3, kIncomplete, "", kNothing};
constexpr ReplyRow kCrLf = {"~20010002600A0000000992FBB0\r\n", 0, 3, kOk, "", kReadingCrLf};
constexpr ReplyRow kLowerCase = {"~20010002600A0000000992fbb0\r", 0, 3, kOk, "", kReading};
constexpr ReplyRow kWaitFive = {kExample, 0, 5, kOk, "", kReading};
constexpr ReplyRow kWaitSix = {kExample, 0, 6, kTimeout, kTimeoutLine, kSettingsWritten};

void Reply(const Driver& d, const void* row, Verdict& v) {
  const auto& r = *static_cast<const ReplyRow*>(row);
  if (!Polled(d, v)) return;
  g_records.Put<std::uint8_t>(kDevice, kWaitCount, r.wait_count);
  const std::size_t n = r.n != 0 ? r.n : std::strlen(r.bytes);
  ExpectResult(v, "DataAnalyse_0225", Analyse(d, r.bytes, n), r.result);
  ExpectConsole(v, r.console);
  ExpectChanged(v, r.changed);
  if (std::strcmp(r.changed, kLinkReset) == 0) ExpectLinkReset(v);
  if (r.changed == kReading || r.changed == kReadingCrLf) {
    ExpectDouble(v, "temperature", PointValue(kTemperaturePoint), 24.5);
  }
  if (r.changed == kReadingCrLf) {
    ExpectField<std::uint32_t>(v, kIo, kRecvLen, "recv_len", static_cast<std::uint32_t>(kExampleLen));
  }
}

void Timeout(const Driver& d, const void*, Verdict& v) {
  Reply(d, &kWaitSix, v);
  ExpectField<std::uint32_t>(v, kSettings, kBaud, "baud", 9600);
  ExpectField<std::uint8_t>(v, kSettings, kDataBits, "data_bits", 8);
  ExpectField<std::uint8_t>(v, kSettings, kStopBits, "stop_bits", 1);
  ExpectField<std::uint8_t>(v, kSettings, kParity, "parity", 0);
  ExpectField<std::uint8_t>(v, kSettings, kApply, "apply", 1);
  ExpectField<std::uint8_t>(v, kDevice, kWaitCount, "wait_count", 6);
  // Every call answers 4 until the next request; then the reply is read.
  g_records.Put<std::uint8_t>(kSettings, kApply, 0);
  ExpectResult(v, "DataAnalyse_0225 again", Analyse(d, kExample), kTimeout);
  ExpectField<std::uint8_t>(v, kSettings, kApply, "apply", 1);
  ExpectResult(v, "CMDSend_0225", CmdSend(d, 0), kSent);
  ExpectResult(v, "DataAnalyse_0225 after the next request", Analyse(d, kExample), kOk);
}

// ---- records where the host puts them ------------------------------------------

// A whole exchange on records that start at an odd address: every field,
// double and float ones too, read and written where it is.
void OddAddress(const Driver& d, const void* row, Verdict& v) {
  const std::size_t misalign = *static_cast<const std::size_t*>(row);
  g_records.Reset(misalign, 21);
  g_records.Put<std::int32_t>(kDevice, kAddress, 0x2101);
  g_records.Put<std::int32_t>(kDevice, kDeviceNo, 17);
  g_before = g_records;
  ExpectResult(v, "CMDSend_0225", CmdSend(d, 0), kSent);
  const auto* sent = reinterpret_cast<const char*>(g_records.Base(kIo) + kSendBuf);
  ExpectBytes(v, "send_buf", sent, g_records.Get<std::uint32_t>(kIo, kSendLen),
              "~21010002800800000000FC2A\r");
  ExpectChanged(v, kRequest);
  if (!Polled(d, v, misalign)) return;
  SetPoint(0, -1.0, 20.0f, -2.0f);
  ExpectResult(v, "DataAnalyse_0225", Analyse(d, kExample), kOk);
  ExpectDouble(v, "temperature", PointValue(kTemperaturePoint), 24.5);
  ExpectDouble(v, "status", PointValue(kStatusPoint), 0.0);
  ExpectPoint(v, 0, 1.0, 24.5);
  ExpectPoint(v, 2, 0.0, 24.5);
  ExpectChanged(v, kReading);
  if (!Polled(d, v, misalign)) return;
  g_records.Put<std::uint8_t>(kDevice, kWaitCount, 6);
  ExpectResult(v, "DataAnalyse_0225 at wait_count 6", Analyse(d, ""), kTimeout);
  ExpectField<std::uint32_t>(v, kSettings, kBaud, "baud", 9600);
  ExpectChanged(v, kSettingsWritten);
}

constexpr std::size_t kMisalignOne = 1;
constexpr std::size_t kMisalignThree = 3;

const Check kChecks[] = {
    {"poll 0x2001: ~20010002800800000000FC2B\\r", PollFrame, &kPolls[0]},
    {"poll 0x0001: ~00010002800800000000FC2D\\r", PollFrame, &kPolls[1]},
    {"poll 0x2101: ~21010002800800000000FC2A\\r", PollFrame, &kPolls[2]},
    {"poll 0x1234: ~12340002800800000000FC24\\r", PollFrame, &kPolls[3]},
    {"poll address -1: ~FFFF0002800800000000FBD6\\r", PollFrame, &kPolls[4]},
    {"poll address 0x12001 sends its low 16 bits", PollFrame, &kPolls[5]},
    {"command_step alternates 1, 0, 1, 0", CommandStepAlternates, nullptr},
    {"request kind 3 answers 0 and changes nothing", KindThreeTouchesNothing, nullptr},
    {"reading: status 0, 24.5 C, alarm pass", Reading, nullptr},
    {"status 1 keeps the temperature, alarms at it", StatusOneKeepsTheTemperature, nullptr},
    {"UPPER_ALARM_A 28, hysteresis -2: on, band, off", AlarmRamp, &kPointA},
    {"UPPER_ALARM_B 30.5, hysteresis -1: on, band, off", AlarmRamp, &kPointB},
    {"LOWER_ALARM 20, hysteresis 1.5: on, band, off", AlarmRamp, &kPointLower},
    {"first evaluation inside the band sets the point off", FirstEvaluation, nullptr},
    {"disabled byte 1 skips a point, 2 and 255 do not", DisabledPoint, nullptr},
    {"another address, code 02: 2, link counters cleared", Reply, &kAnotherAddress},
    {"another address, code 00: 2, link counters cleared", Reply, &kAnotherAddress00},
    {"a battery unit's frame ~20024642E00202FD33: 2", Reply, &kBatteryUnit},
    {"response code 00 from the device: 1, no reading", Reply, &kResponse00},
    {"code 02 without INFO: 1, no reading", Reply, &kNoInfo},
    {"no start character: 2, no byte changed", Reply, &kNoStart},
    {"a byte before the start: 2, no byte changed", Reply, &kGarbage},
    {"wrong checksum: 2, console line, no byte changed", Reply, &kWrongChecksum},
    {"mixed-case checksum Fbb0: 2, no byte changed", Reply, &kMixedCase},
    {"a NUL (a break) inside the reading: 2, console line, no byte changed", Reply, &kBreak},
    {"17 of 28 bytes: 3, no byte changed", Reply, &kSeventeen},
    {"no end character yet: 3, no byte changed", Reply, &kNoEnd},
    {"nothing received: 3, no byte changed", Reply, &kNothingYet},
    {"CR LF: 1, recv_len 28", Reply, &kCrLf},
    {"lower-case checksum fbb0: 1", Reply, &kLowerCase},
    {"wait_count 5: the frame is read", Reply, &kWaitFive},
    {"timeout at wait_count 6: 4, 9600 8N1, apply 1", Timeout, nullptr},
    {"raw 0xFF38 = 653.3599853515625", Conversion, &kConversions[0]},
    {"raw 0x0001 = 0.009999999776482582", Conversion, &kConversions[1]},
    {"raw 0x0993 = 24.510000228881836", Conversion, &kConversions[2]},
    {"raw 0xFFFF = 655.3499755859375", Conversion, &kConversions[3]},
    {"alarms at 29.49 decide in single precision", AlarmsAt2949, nullptr},
    {"T + H in single precision at 20.00", ClearingThresholdAt20, nullptr},
    {"records at an odd address (+1)", OddAddress, &kMisalignOne},
    {"records at an odd address (+3)", OddAddress, &kMisalignThree},
};

}  // namespace

const Check* Checks(std::size_t* count) {
  *count = sizeof kChecks / sizeof kChecks[0];
  return kChecks;
}

std::size_t ReplyFrames(ReplyFrame* out, std::size_t max) {
  std::size_t n = 0;
  for (const Check& c : kChecks) {
    if (c.run != Reply) continue;
    const auto& r = *static_cast<const ReplyRow*>(c.row);
    if (r.wait_count >= 6) continue;
    if (n < max) out[n] = {c.name, r.bytes, r.n != 0 ? r.n : std::strlen(r.bytes), r.result};
    ++n;
  }
  return n;
}

void CatchCrashes() {
  const int signals[] = {SIGILL, SIGBUS, SIGSEGV, SIGFPE, SIGTRAP};
  for (int sig : signals) std::signal(sig, OnCrash);
}

void Running(const char* check_name) { g_running = check_name; }

void Fail(Verdict& v, const char* format, ...) {
  if (v.failed) return;
  v.failed = true;
  va_list args;
  va_start(args, format);
  std::vsnprintf(v.why, sizeof v.why, format, args);
  va_end(args);
}

void Escape(const char* bytes, std::size_t n, char* out, std::size_t size) {
  std::size_t len = 0;
  for (std::size_t i = 0; i < n; ++i) {
    char one[5];
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c == '\r') {
      std::memcpy(one, "\\r", 3);
    } else if (c == '\n') {
      std::memcpy(one, "\\n", 3);
    } else if (c == '\\') {
      std::memcpy(one, "\\\\", 3);
    } else if (c < 0x20 || c > 0x7E) {
      std::snprintf(one, sizeof one, "\\x%02X", c);
    } else {
      one[0] = static_cast<char>(c);
      one[1] = '\0';
    }
    const std::size_t k = std::strlen(one);
    if (len + k + 4 > size) {
      std::memcpy(out + len, "...", 4);
      return;
    }
    std::memcpy(out + len, one, k + 1);
    len += k;
  }
  if (len == 0 && size > 0) out[0] = '\0';
}

}  // namespace selfcheck
