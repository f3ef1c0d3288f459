// SPDX-License-Identifier: MIT
// The figures for Prometheus without a line: the histogram's buckets read
// from the monitor's bins, the text's labels, what is absent until known,
// the cap on other devices' address words, and --metrics's HOST:PORT.
// The monitor's analysis and host-sim's cycles are fed to their adapters as
// frame-tool and host-sim feed them (the driver loaded as the monitor loads
// it, timestamped chunks, no pty, no clock), and the exposition they write
// is compared whole, line by line, with the text expected.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "frame_oracle.h"
#include "tools/host/driver.h"
#include "tools/host_sim/host.h"
#include "tools/host_sim/host_sim_metrics.h"
#include "tools/metrics/exporter.h"
#include "tools/metrics/options.h"
#include "tools/metrics/series.h"
#include "tools/monitor/analyzer.h"
#include "tools/monitor/monitor_metrics.h"
#include "tools/monitor/stats.h"
#include "tools/tests/http_client.h"

namespace {

using tools::Channel;

// Timestamps handed to the analyzer are in microseconds, so 30 * kMs is 30 ms and an odd offset
// such as 200 * kMs + 1199999 stays exact to the microsecond.
constexpr std::int64_t kMs = 1000;

// A file that cannot be opened gives an empty string, not a failure of its own: the stream inserts
// nothing and the comparison at the caller fails, or is tried again when it runs under Eventually.
// Binary mode keeps the line ends as they were written.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Each line comes back without its line end, and an empty text gives no lines. A last line that
// lacks its '\n' is marked, so "a\n\nb" becomes "a", "" and "b <no line end>", and a lost final
// line end shows up as a difference in that line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string::npos) {
      out.push_back(text.substr(at) + " <no line end>");
      break;
    }
    out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// The exposition against the text expected, line by line and whole.
void ExpectText(const std::string& actual, const std::string& expected) {
  const std::vector<std::string> a = Lines(actual), e = Lines(expected);
  // The loop runs to the end of the longer text. A line that only one side has is compared with a
  // placeholder, so both a dropped series and an extra one are reported with their line number
  // instead of being read past the end of a vector.
  for (std::size_t i = 0; i < a.size() || i < e.size(); ++i) {
    EXPECT_EQ(i < a.size() ? a[i] : "<missing>", i < e.size() ? e[i] : "<none>") << "line " << i + 1;
  }
  // The loop above is for a readable report; this compares the texts byte for byte, so that
  // nothing the splitting changes can hide a difference.
  EXPECT_EQ(actual, expected);
}

// A directory of its own, removed with what is in it.
class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the chosen name over the six X's in place, so the template has to be a
    // writable array and not a pointer to a literal. When it fails, path_ stays empty and Files()
    // finds nothing to list.
    char name[] = "/tmp/t0225-metrics-XXXXXX";
    path_ = ::mkdtemp(name) != nullptr ? name : "";
  }
  // Files() has read the whole list before the first unlink, so the directory is not changed while
  // it is being read. unlink takes plain files and rmdir an empty directory, so a test that makes
  // a directory in here has to remove it itself, as FileFailuresNameTheOptionAndThePath does.
  ~TempDir() {
    for (const std::string& f : Files()) ::unlink((path_ + "/" + f).c_str());
    ::rmdir(path_.c_str());
  }
  const std::string& path() const { return path_; }
  // The order is whatever the file system gives, so a comparison with a list holds only while at
  // most one name is expected. A directory that cannot be opened gives an empty list.
  std::vector<std::string> Files() const {
    std::vector<std::string> out;
    if (DIR* d = ::opendir(path_.c_str())) {
      // readdir64: a 32-bit build's readdir fails with EOVERFLOW on a file
      // system whose directory offsets need 64 bits (under qemu-user).
      while (const dirent64* e = ::readdir64(d)) {
        // The name is copied at once, because the entry belongs to the directory stream and the
        // next read may overwrite it.
        const std::string n = e->d_name;
        if (n != "." && n != "..") out.push_back(n);
      }
      ::closedir(d);
    }
    return out;
  }

 private:
  std::string path_;
};

TEST(MetricsSeries, BucketsCountTheTimesAtOrBelowEachBoundToTheMicrosecond) {
  // Around a bound in each tier of bins: 100 us, 1 ms and 100 ms wide. A
  // time on a bound is in its bucket (le: less than or equal).
  for (const std::int64_t bound : {std::int64_t{5000}, std::int64_t{1200000}, std::int64_t{30000000}}) {
    SCOPED_TRACE(bound);
    // The four times are one microsecond below the bound, on it, one above it, and zero. Zero is
    // there so that the count one bin below the bound is 1 and not 0, which shows that the count
    // accumulates from the bottom.
    tools::ResponseTimes t;
    t.Add(bound - 1);
    t.Add(bound);
    t.Add(bound + 1);
    t.Add(0);
    // One bin width below the bound: 5000 - 100 = 4900, 1200000 - 1000 = 1199000 and 30000000 -
    // 100000 = 29900000. The time at bound - 1 must not be counted there yet, though it lies in
    // the very next bin.
    EXPECT_EQ(t.CountAtMost(bound - (bound < 1000000    ? 100
                                     : bound < 10000000 ? 1000
                                                        : 100000)),
              1)
        << "the edge below: 0 alone";
    // Zero, bound - 1 and bound make 3. The time one microsecond above must fall into the
    // following bin, or a bucket would take in times beyond its own limit.
    EXPECT_EQ(t.CountAtMost(bound), 3);
    EXPECT_EQ(t.CountAtMost(bound + 100000), 4);
    // The sum is kept from the times themselves and not from the bins: (b - 1) + b + (b + 1) + 0 =
    // 3b, which for 5000 is exactly 15000.
    EXPECT_EQ(t.sum_us(), 3 * bound);
  }
  tools::ResponseTimes t;
  t.Add(500000000);  // past the last bin
  // A time of 500 s is counted as at most 400 s, because the last bin has no upper limit. A bound
  // placed that high would no longer separate the times below it from those above; the highest
  // bound exported is 30 s.
  EXPECT_EQ(t.CountAtMost(400000000), 1) << "the last bin holds what lies beyond it";
  EXPECT_EQ(t.CountAtMost(400000001), 1);
  // With no times added the count is a plain 0, so an address that was seen but never answered can
  // still be given a complete histogram of zeros.
  EXPECT_EQ(metrics::ResponseOf(tools::ResponseTimes{}).count, 0);
}

TEST(MetricsSeries, HistogramBucketsAreCumulativeAndEndInTheCount) {
  tools::ResponseTimes t;
  for (const std::int64_t us : {1500, 9000, 15000, 15000, 1300000}) t.Add(us);
  const metrics::Response r = metrics::ResponseOf(t);
  // Each entry counts the times at or below its bound, so the row never falls. 1500 us is within 2
  // ms, 9000 within 10 ms, the two of 15000 within 20 ms, which makes 4, and 1300000 misses the
  // 1.2 s bound and comes in at 2 s, which makes 5.
  const long expected[metrics::kBuckets] = {1, 1, 2, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5};
  for (std::size_t i = 0; i < metrics::kBuckets; ++i)
    EXPECT_EQ(r.at_most[i], expected[i]) << metrics::kBucketUs[i];
  EXPECT_EQ(r.count, 5);
  // 1500 + 9000 + 15000 + 15000 + 1300000 = 1340500 us, written below in seconds as 1.3405,
  // without trailing zeros.
  EXPECT_EQ(r.sum_us, 1340500);
  metrics::Series s;
  s.addresses[0x2001].response = r;
  const std::string text = metrics::Render(s);
  EXPECT_NE(text.find("t0225_response_time_seconds_bucket{address=\"0x2001\",le=\"0.02\"} 4\n"),
            std::string::npos)
      << text;
  // +Inf is not one of the kBuckets bounds. It is written in addition to them and has to equal the
  // count, here 5, as a Prometheus histogram requires.
  EXPECT_NE(text.find("t0225_response_time_seconds_bucket{address=\"0x2001\",le=\"+Inf\"} 5\n"),
            std::string::npos);
  EXPECT_NE(text.find("t0225_response_time_seconds_sum{address=\"0x2001\"} 1.3405\n"), std::string::npos);
}

TEST(MetricsSeries, ReadingAndAlarmsAbsentUntilKnown) {
  metrics::Series s;
  metrics::AddressSeries& a = s.addresses[0x2001];
  // A poll count alone is enough to give the address its series, while no reading, status or alarm
  // is known. The search below is for the bare family names, so it also proves that their HELP and
  // TYPE lines are left out.
  a.polls = 3;
  std::string text = metrics::Render(s);
  for (const char* name : {"t0225_temperature_celsius", "t0225_sensor_status",
                           "t0225_reading_timestamp_seconds", "t0225_alarm"}) {
    EXPECT_EQ(text.find(name), std::string::npos) << name << " before it is known:\n" << text;
  }
  a.has_temperature = true;
  // The value is a float and is written with the digits a float carries. Widened to double and
  // printed in full it would show a tail of digits after 23.74.
  a.temperature = 23.74f;
  // The alarm array is indexed 0 for upper_a, 1 for upper_b and 2 for lower. Index 1 is left at
  // its initial state on purpose: each point appears by itself once evaluated, not the three
  // together.
  a.alarm[2] = 0;
  a.alarm[0] = 1;
  text = metrics::Render(s);
  EXPECT_NE(text.find("t0225_temperature_celsius{address=\"0x2001\"} 23.74\n"), std::string::npos) << text;
  EXPECT_NE(text.find("t0225_alarm{address=\"0x2001\",point=\"upper_a\"} 1\n"), std::string::npos);
  EXPECT_NE(text.find("t0225_alarm{address=\"0x2001\",point=\"lower\"} 0\n"), std::string::npos);
  EXPECT_EQ(text.find("point=\"upper_b\""), std::string::npos) << "upper_b not yet evaluated";
}

TEST(MetricsSeries, LabelValuesEscaped) {
  // The C++ literals double the backslashes once more. The input holds a single backslash, a
  // double quote and a line end; the output holds two backslashes, a backslash with the quote, and
  // a backslash with the letter n. Left as they are, a quote would end the label value early and a
  // line end would split the sample in two.
  EXPECT_EQ(metrics::LabelValue("a\\b\"c\nd"), "a\\\\b\\\"c\\nd");
  metrics::Series s;
  s.build.driver_path = "/tmp/x\"y\n.so";
  EXPECT_NE(metrics::Render(s).find("driver=\"/tmp/x\\\"y\\n.so\""), std::string::npos);
}

TEST(MetricsSeries, OtherDevicesWordsCappedTheRestTogether) {
  metrics::ForeignAddresses f;
  // The 500 words come round twice. The first kMaxForeignAddresses words get an entry each and
  // keep counting on the second round, though the table is full by then; the other words go into
  // rest().
  for (long a = 0; a < 1000; ++a) f.Add(a % 500);
  EXPECT_EQ(f.counted().size(), metrics::kMaxForeignAddresses);
  long counted = 0;
  for (const auto& [a, n] : f.counted()) counted += n;
  EXPECT_EQ(counted, 2 * static_cast<long>(metrics::kMaxForeignAddresses))
      << "the first words, each seen twice";
  // No frame is lost at the cap: with 32 words kept, 64 frames are counted by word and 936 in the
  // rest, together the 1000 added.
  EXPECT_EQ(counted + f.rest(), 1000);
}

TEST(MetricsExporter, ListenAddresses) {
  struct Case {
    const char* text;
    bool ok;
    const char* host;
    int port;
  };
  // A bare port or :PORT listens on the loopback address only; other interfaces have to be named.
  // Port 0 is accepted. An IPv6 address needs its brackets, since in "::1:9225" nothing tells the
  // address from the port, and the bracket must be followed by a colon, which "[::1]9225" lacks.
  const Case cases[] = {
      {"9225", true, "127.0.0.1", 9225},
      {":9225", true, "127.0.0.1", 9225},
      {"0.0.0.0:9225", true, "0.0.0.0", 9225},
      {"[::1]:0", true, "::1", 0},
      {"localhost:65535", true, "localhost", 65535},
      {"65536", false, "", 0},
      {"::1:9225", false, "", 0},
      {"[]:9225", false, "", 0},
      {"host:", false, "", 0},
      {"host:port", false, "", 0},
      {"", false, "", 0},
      {"[::1]9225", false, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string host;
    // -1 is no port that can be parsed, so an accepted text that left the port unset would be
    // noticed, even in the case where 0 is expected.
    int port = -1;
    ASSERT_EQ(metrics::ParseListen(c.text, &host, &port), c.ok);
    // For a refused text only the result is checked; what host and port hold after a refusal is
    // left open, so callers have nothing to rely on there.
    if (!c.ok) continue;
    EXPECT_EQ(host, c.host);
    EXPECT_EQ(port, c.port);
  }
}

// Until pred holds, or 10 s.
template <typename Pred>
bool Eventually(Pred pred) {
  // pred is called again and again, up to 1001 times, so it must be cheap and must not change what
  // it looks at. A condition that already holds returns without any sleep.
  for (int i = 0; i < 1000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One more look after the last sleep, so that a condition met during those final 10 ms still
  // counts.
  return pred();
}

// ------------------------------------------------ the monitor's figures

// The first family: the tool, this build, the driver loaded.
std::string BuildInfo(const host::Driver& d, const std::string& tool) {
  // The T0225_ macros are string literals joined at compile time; path, identification and hash
  // come from the loaded driver. They are put in as they are, so the expected line matches only
  // while they hold no backslash, quote or line end, which the exposition would escape.
  return "# HELP t0225_build_info The tool, its version, commit and target, and the driver it loaded: path, "
         "identification, SHA-256\n"
         "# TYPE t0225_build_info gauge\n"
         "t0225_build_info{tool=\"" +
         tool +
         "\",version=\"" T0225_PROJECT_VERSION "\",commit=\"" T0225_COMMIT "\",target=\"" T0225_TARGET
         "\",driver=\"" +
         d.path() + "\",driver_ident=\"" + d.ident() + "\",driver_sha256=\"" + d.sha256() + "\"} 1\n";
}

// A whole second, so the fraction in an expected timestamp is the offset into the capture alone: a
// reading whose last byte comes at 1399999 us is written 1700000001.400, rounded to the
// millisecond.
constexpr std::int64_t kStartUnixUs = 1700000000000000;  // 2023-11-14 22:13:20 UTC

// frame-tool's analysis and its metrics, fed chunk by chunk as the monitor
// and replay feed them, the file written to a directory of the test's own.
class MonitorMetricsTest : public ::testing::Test {
 protected:
  // Load returns an empty string on success and the reason otherwise. A failed ASSERT in SetUp
  // keeps the test's body from running with a driver that is not there.
  void SetUp() override { ASSERT_EQ(driver_.Load(T0225_DRIVER), ""); }

  // Replaces the analyzer and the metrics with new ones, so a test may call it again to begin from
  // zero, as AddressesCappedAt256 does for each of its cases. The analyzer reads the line and the
  // metrics only follow it, which is why Feed and Advance need both to exist.
  void Start(std::vector<std::string> tap_ports = {}, const std::string& tool = "frame-tool monitor") {
    analyzer_ = std::make_unique<monitor::Analyzer>(driver_, monitor::MonitorOptions{});
    metrics_ = std::make_unique<metrics::MonitorMetrics>(tool, driver_, std::move(tap_ports));
    metrics::Options o;
    o.file = file();
    // A day, so that no interval write can happen during a test: the file holds the text of Start
    // and then the text of Finish, and the result does not depend on how fast the machine is.
    o.interval_s = 86400;
    ASSERT_EQ(metrics_->Start(o, kStartUnixUs), "");
  }
  // One chunk through both halves: the analyzer turns the bytes into events, and the metrics take
  // these together with the analyzer as it stands right after them. The tests pass times that
  // never go back, since us is the only clock the analysis has.
  void Feed(std::int64_t us, Channel ch, const std::string& bytes) {
    std::vector<monitor::Event> events;
    analyzer_->Feed(tools::CaptureChunk{us, ch, bytes}, &events);
    metrics_->Take(events, *analyzer_);
  }
  // Lets time pass without bytes. This is how a wait reaches its timeout, and how a frame held
  // back for a possible LF is released when nothing follows it on the line.
  void Advance(std::int64_t us) {
    std::vector<monitor::Event> events;
    analyzer_->Advance(us, &events);
    metrics_->Take(events, *analyzer_);
  }
  // Watching stopped at end_us; the file's last text.
  std::string Finish(std::int64_t end_us) {
    // The order matters: the analyzer's Finish closes what is still open, such as a poll that is
    // still waiting, and its events have to be taken before the metrics write their last text.
    // Otherwise that poll would be missing from the cut_short count in the file.
    std::vector<monitor::Event> events;
    analyzer_->Finish(end_us, &events);
    metrics_->Take(events, *analyzer_);
    EXPECT_EQ(metrics_->Finish(*analyzer_), "");
    return ReadFile(file());
  }
  // The exposition for this moment, taken from the metrics directly. It does not go through the
  // file, so a test can look at a state between two writes.
  std::string Text() const { return metrics_->Text(*analyzer_); }
  std::string file() const { return dir_.path() + "/t0225.prom"; }
  // Inside the class this name hides the function of the same name outside, so the call needs the
  // leading colons; without them only this one-argument member would be found.
  std::string BuildInfo(const std::string& tool) const { return ::BuildInfo(driver_, tool); }

  // Members are destroyed from last to first: the metrics and the analyzer go before the directory
  // the file is in, and the driver both were built with goes last. Keep this order when adding a
  // member that uses one of the others.
  host::Driver driver_;
  TempDir dir_;
  std::unique_ptr<monitor::Analyzer> analyzer_;
  std::unique_ptr<metrics::MonitorMetrics> metrics_;
};

const std::string kPoll1 = oracle::Poll(0x2001);
const std::string kPoll2 = oracle::Poll(0x2002);

std::string Corrupted(std::string frame) {
  // The last character before the end character. It is swapped for another that is certain to
  // differ, '0' becoming '1' and anything else '0', while length and end character stay the same.
  // So the frame is still found as a frame and refused for its content. The frame must have at
  // least two characters.
  char& digit = frame[frame.size() - 2];
  digit = digit == '0' ? '1' : '0';
  return frame;
}

// Only the last character is replaced, so length and content are those of the good frame, and what
// the analyzer sees is a complete reply that lacks its proper end.
std::string EndedByLf(std::string frame) {
  frame.back() = '\n';
  return frame;
}

// The exposition after the line below, past its build_info: every family
// with its HELP and TYPE, and every series of it.
const char kCraftedLine[] = R"txt(# HELP t0225_polls_total Polls of an address word seen on the line
# TYPE t0225_polls_total counter
t0225_polls_total{address="0x2001"} 6
t0225_polls_total{address="0x2002"} 2
t0225_polls_total{address="0x2003"} 0
# HELP t0225_replies_total Polls by how their wait ended (ok, bad, incomplete, timeout), and replies nobody asked for (unsolicited)
# TYPE t0225_replies_total counter
t0225_replies_total{address="0x2001",result="ok"} 3
t0225_replies_total{address="0x2001",result="bad"} 1
t0225_replies_total{address="0x2001",result="incomplete"} 0
t0225_replies_total{address="0x2001",result="timeout"} 1
t0225_replies_total{address="0x2001",result="unsolicited"} 0
t0225_replies_total{address="0x2002",result="ok"} 1
t0225_replies_total{address="0x2002",result="bad"} 0
t0225_replies_total{address="0x2002",result="incomplete"} 1
t0225_replies_total{address="0x2002",result="timeout"} 0
t0225_replies_total{address="0x2002",result="unsolicited"} 0
t0225_replies_total{address="0x2003",result="ok"} 0
t0225_replies_total{address="0x2003",result="bad"} 0
t0225_replies_total{address="0x2003",result="incomplete"} 0
t0225_replies_total{address="0x2003",result="timeout"} 0
t0225_replies_total{address="0x2003",result="unsolicited"} 1
# HELP t0225_readings_total Polls whose accepted reply stored a temperature
# TYPE t0225_readings_total counter
t0225_readings_total{address="0x2001"} 3
t0225_readings_total{address="0x2002"} 0
t0225_readings_total{address="0x2003"} 0
# HELP t0225_polls_without_reading_total Polls that stored no temperature, by reason: timeout, rejected, incomplete, status_1, no_temperature, cut_short (still waiting when watching stopped)
# TYPE t0225_polls_without_reading_total counter
t0225_polls_without_reading_total{address="0x2001",reason="timeout"} 1
t0225_polls_without_reading_total{address="0x2001",reason="rejected"} 1
t0225_polls_without_reading_total{address="0x2001",reason="incomplete"} 0
t0225_polls_without_reading_total{address="0x2001",reason="status_1"} 0
t0225_polls_without_reading_total{address="0x2001",reason="no_temperature"} 0
t0225_polls_without_reading_total{address="0x2001",reason="cut_short"} 1
t0225_polls_without_reading_total{address="0x2002",reason="timeout"} 0
t0225_polls_without_reading_total{address="0x2002",reason="rejected"} 0
t0225_polls_without_reading_total{address="0x2002",reason="incomplete"} 1
t0225_polls_without_reading_total{address="0x2002",reason="status_1"} 1
t0225_polls_without_reading_total{address="0x2002",reason="no_temperature"} 0
t0225_polls_without_reading_total{address="0x2002",reason="cut_short"} 0
t0225_polls_without_reading_total{address="0x2003",reason="timeout"} 0
t0225_polls_without_reading_total{address="0x2003",reason="rejected"} 0
t0225_polls_without_reading_total{address="0x2003",reason="incomplete"} 0
t0225_polls_without_reading_total{address="0x2003",reason="status_1"} 0
t0225_polls_without_reading_total{address="0x2003",reason="no_temperature"} 0
t0225_polls_without_reading_total{address="0x2003",reason="cut_short"} 0
# HELP t0225_response_time_seconds From a poll's last byte to the first byte of a frame in its wait
# TYPE t0225_response_time_seconds histogram
t0225_response_time_seconds_bucket{address="0x2001",le="0.002"} 2
t0225_response_time_seconds_bucket{address="0x2001",le="0.005"} 2
t0225_response_time_seconds_bucket{address="0x2001",le="0.01"} 2
t0225_response_time_seconds_bucket{address="0x2001",le="0.02"} 2
t0225_response_time_seconds_bucket{address="0x2001",le="0.05"} 3
t0225_response_time_seconds_bucket{address="0x2001",le="0.1"} 3
t0225_response_time_seconds_bucket{address="0x2001",le="0.2"} 3
t0225_response_time_seconds_bucket{address="0x2001",le="0.5"} 3
t0225_response_time_seconds_bucket{address="0x2001",le="1"} 3
t0225_response_time_seconds_bucket{address="0x2001",le="1.2"} 4
t0225_response_time_seconds_bucket{address="0x2001",le="2"} 4
t0225_response_time_seconds_bucket{address="0x2001",le="5"} 4
t0225_response_time_seconds_bucket{address="0x2001",le="10"} 4
t0225_response_time_seconds_bucket{address="0x2001",le="30"} 4
t0225_response_time_seconds_bucket{address="0x2001",le="+Inf"} 4
t0225_response_time_seconds_sum{address="0x2001"} 1.232999
t0225_response_time_seconds_count{address="0x2001"} 4
t0225_response_time_seconds_bucket{address="0x2002",le="0.002"} 0
t0225_response_time_seconds_bucket{address="0x2002",le="0.005"} 0
t0225_response_time_seconds_bucket{address="0x2002",le="0.01"} 0
t0225_response_time_seconds_bucket{address="0x2002",le="0.02"} 1
t0225_response_time_seconds_bucket{address="0x2002",le="0.05"} 2
t0225_response_time_seconds_bucket{address="0x2002",le="0.1"} 2
t0225_response_time_seconds_bucket{address="0x2002",le="0.2"} 2
t0225_response_time_seconds_bucket{address="0x2002",le="0.5"} 2
t0225_response_time_seconds_bucket{address="0x2002",le="1"} 2
t0225_response_time_seconds_bucket{address="0x2002",le="1.2"} 2
t0225_response_time_seconds_bucket{address="0x2002",le="2"} 2
t0225_response_time_seconds_bucket{address="0x2002",le="5"} 2
t0225_response_time_seconds_bucket{address="0x2002",le="10"} 2
t0225_response_time_seconds_bucket{address="0x2002",le="30"} 2
t0225_response_time_seconds_bucket{address="0x2002",le="+Inf"} 2
t0225_response_time_seconds_sum{address="0x2002"} 0.07
t0225_response_time_seconds_count{address="0x2002"} 2
t0225_response_time_seconds_bucket{address="0x2003",le="0.002"} 0
t0225_response_time_seconds_bucket{address="0x2003",le="0.005"} 0
t0225_response_time_seconds_bucket{address="0x2003",le="0.01"} 0
t0225_response_time_seconds_bucket{address="0x2003",le="0.02"} 0
t0225_response_time_seconds_bucket{address="0x2003",le="0.05"} 0
t0225_response_time_seconds_bucket{address="0x2003",le="0.1"} 0
t0225_response_time_seconds_bucket{address="0x2003",le="0.2"} 0
t0225_response_time_seconds_bucket{address="0x2003",le="0.5"} 0
t0225_response_time_seconds_bucket{address="0x2003",le="1"} 0
t0225_response_time_seconds_bucket{address="0x2003",le="1.2"} 0
t0225_response_time_seconds_bucket{address="0x2003",le="2"} 0
t0225_response_time_seconds_bucket{address="0x2003",le="5"} 0
t0225_response_time_seconds_bucket{address="0x2003",le="10"} 0
t0225_response_time_seconds_bucket{address="0x2003",le="30"} 0
t0225_response_time_seconds_bucket{address="0x2003",le="+Inf"} 0
t0225_response_time_seconds_sum{address="0x2003"} 0
t0225_response_time_seconds_count{address="0x2003"} 0
# HELP t0225_wait_noise_bytes_total Noise bytes in the waits of an address's polls
# TYPE t0225_wait_noise_bytes_total counter
t0225_wait_noise_bytes_total{address="0x2001"} 3
t0225_wait_noise_bytes_total{address="0x2002"} 0
t0225_wait_noise_bytes_total{address="0x2003"} 0
# HELP t0225_temperature_celsius The last temperature the driver stored, in degrees Celsius
# TYPE t0225_temperature_celsius gauge
t0225_temperature_celsius{address="0x2001"} 25.01
# HELP t0225_sensor_status The last status byte the driver stored (1: no reading)
# TYPE t0225_sensor_status gauge
t0225_sensor_status{address="0x2001"} 0
t0225_sensor_status{address="0x2002"} 1
# HELP t0225_reading_timestamp_seconds When the last temperature was stored, in seconds since 1970 (a replay: the capture's time)
# TYPE t0225_reading_timestamp_seconds gauge
t0225_reading_timestamp_seconds{address="0x2001"} 1700000001.400
# HELP t0225_addresses_not_shown Polled addresses beyond the cap on series, counted in no series of their own
# TYPE t0225_addresses_not_shown gauge
t0225_addresses_not_shown 0
# HELP t0225_polls_waiting 1 while a poll waits for its reply
# TYPE t0225_polls_waiting gauge
t0225_polls_waiting 0
# HELP t0225_frames_total Frames on the line by kind: poll, reply, other
# TYPE t0225_frames_total counter
t0225_frames_total{kind="poll"} 8
t0225_frames_total{kind="reply"} 7
t0225_frames_total{kind="other"} 2
# HELP t0225_noise_bytes_total Bytes on the line outside any frame
# TYPE t0225_noise_bytes_total counter
t0225_noise_bytes_total 3
# HELP t0225_noise_runs_total Runs of noise on the line
# TYPE t0225_noise_runs_total counter
t0225_noise_runs_total 1
# HELP t0225_foreign_frames_total Frames carrying an address word nobody polled, by address word; the words beyond the cap together as address="other"
# TYPE t0225_foreign_frames_total counter
t0225_foreign_frames_total{address="0x2003"} 1
t0225_foreign_frames_total{address="0x2004"} 1
t0225_foreign_frames_total{address="other"} 0
)txt";

TEST_F(MonitorMetricsTest, ExpositionOfACraftedLine) {
  Start();
  // 0x2001: answered 1999 us and 2000 us after the poll's last byte (below
  // and on the first bucket's bound: both in it), 1199000 us in two reads
  // whose last byte comes 1199999 us after it (just inside the driver's
  // timeout: the reading's time is the last byte's, the response time the
  // first's); a corrupted reply at 30 ms, then none: bad; a poll nobody
  // answers: timeout, no response time; noise in a wait.
  Feed(0, Channel::kBus, kPoll1);
  Feed(1999, Channel::kBus, oracle::Reading(0x2001, 0, 2374));
  Feed(100 * kMs, Channel::kBus, kPoll1);
  Feed(102 * kMs, Channel::kBus, oracle::Reading(0x2001, 0, 2375));
  Feed(200 * kMs, Channel::kBus, kPoll1);
  // Split after five characters: the first part sets the response time, 1199000 us, which just
  // fits the 1.2 s bucket, and the second completes the frame one microsecond before the timeout.
  // The sum expected for 0x2001 is 1999 + 2000 + 1199000 + 30000 = 1232999 us.
  const std::string slow = oracle::Reading(0x2001, 0, 2501);
  Feed(200 * kMs + 1199000, Channel::kBus, slow.substr(0, 5));
  Feed(200 * kMs + 1199999, Channel::kBus, slow.substr(5));
  Feed(1500 * kMs, Channel::kBus, kPoll1);
  Feed(1530 * kMs, Channel::kBus, Corrupted(oracle::Reading(0x2001, 0, 2374)));
  // The length is given because the bytes contain a NUL, at which the string would otherwise end
  // after one byte. The three bytes count twice in the text: as noise on the line and as noise in
  // the wait of 0x2001.
  Feed(1540 * kMs, Channel::kBus, std::string("\xFF\x00\x55", 3));
  // Takes the poll of 1500 ms past its timeout, 1200 ms later. A frame was refused in this wait,
  // so it ends as bad and not as timeout, although no good reply came either.
  Advance(3000 * kMs);
  Feed(3000 * kMs, Channel::kBus, kPoll1);
  // The poll of 3000 ms ends at 4200 ms without a frame. It adds one to timeout and nothing to the
  // histogram, so 0x2001 has six polls but only four response times.
  Advance(4500 * kMs);
  // 0x2002: a reply a LF ends, not a CR (incomplete once the next poll
  // comes), then status 1: accepted without a reading.
  Feed(4500 * kMs, Channel::kBus, kPoll2);
  // Its first byte came 20 ms after the poll, so it gives a response time even though the reply is
  // never accepted.
  Feed(4520 * kMs, Channel::kBus, EndedByLf(oracle::Reading(0x2002, 0, 1000)));
  // Comes 100 ms after the poll before it, long before the timeout. It is this new poll that ends
  // the old wait, and what arrived in that wait makes it incomplete.
  Feed(4600 * kMs, Channel::kBus, kPoll2);
  // Its reply in two reads: the reading's time is its last byte's, the
  // response time its first's.
  const std::string status1 = oracle::Reading(0x2002, 1, 0);
  // 50 ms after the poll; with the 20 ms above, the sum for 0x2002 is 0.07 s. The accepted reply
  // counts as ok, yet the address gets a sensor status of 1 and neither a temperature nor a
  // reading's time.
  Feed(4650 * kMs, Channel::kBus, status1.substr(0, 5));
  Feed(4660 * kMs, Channel::kBus, status1.substr(5));
  // Nobody waiting: another device's reading (unsolicited, and a word
  // nobody polled), another device's other frame, a frame without fields.
  Feed(5000 * kMs, Channel::kBus, oracle::Reading(0x2003, 0, 1500));
  // This is no reading, so 0x2004 shows up among the foreign frames only. 0x2003 above, whose
  // frame is a reply, also gets a full set of address series, with one unsolicited reply and zeros
  // elsewhere.
  Feed(5100 * kMs, Channel::kBus, oracle::Encode(0x2004, 0x60, 0x4F, ""));
  // Without fields there is no address word to count it under. On a shared bus the direction is
  // unknown too, so it adds to the frames of kind other and to nothing else; ExpositionOfATap
  // shows the same bytes on a wire whose direction is known.
  Feed(5200 * kMs, Channel::kBus, "~ZZZZ\r");
  Feed(5300 * kMs, Channel::kBus, kPoll1);
  // Ten milliseconds let the hold for a LF pass, so that the poll is counted and its wait is open
  // when the text is taken. It is far too short for a timeout.
  Advance(5310 * kMs);
  // Watching stops while the last poll waits.
  const std::string waiting = Text();
  // Finish must come after the text above is taken: it closes the open wait, after which
  // polls_waiting is 0 and cut_short is 1, and the state in between can no longer be seen.
  const std::string last = Finish(5400 * kMs);
  const std::string expected = BuildInfo("frame-tool monitor") + kCraftedLine;
  ExpectText(last, expected);
  // While the last poll waited: one poll waiting, not yet cut short,
  // nothing else different.
  std::string before = expected;
  // The line end in front ties the match to the sample itself, not to the HELP or TYPE line that
  // names the same family. Both searches have to succeed, since replace throws on a position that
  // was not found.
  const std::string idle = "\nt0225_polls_waiting 0\n";
  before.replace(before.find(idle), idle.size(), "\nt0225_polls_waiting 1\n");
  const std::string cut = "{address=\"0x2001\",reason=\"cut_short\"} 1\n";
  before.replace(before.find(cut), cut.size(), "{address=\"0x2001\",reason=\"cut_short\"} 0\n");
  ExpectText(waiting, before);
}
// The tap's exposition past its build_info. The frame without fields that
// came unasked is counted under address="none", as the summary's "no
// address" (its -1 once made it 0xFFFF, a word another device may carry).
const char kTap[] = R"txt(# HELP t0225_polls_total Polls of an address word seen on the line
# TYPE t0225_polls_total counter
t0225_polls_total{address="none"} 0
t0225_polls_total{address="0x2001"} 2
t0225_polls_total{address="0x2009"} 0
# HELP t0225_replies_total Polls by how their wait ended (ok, bad, incomplete, timeout), and replies nobody asked for (unsolicited)
# TYPE t0225_replies_total counter
t0225_replies_total{address="none",result="ok"} 0
t0225_replies_total{address="none",result="bad"} 0
t0225_replies_total{address="none",result="incomplete"} 0
t0225_replies_total{address="none",result="timeout"} 0
t0225_replies_total{address="none",result="unsolicited"} 1
t0225_replies_total{address="0x2001",result="ok"} 2
t0225_replies_total{address="0x2001",result="bad"} 0
t0225_replies_total{address="0x2001",result="incomplete"} 0
t0225_replies_total{address="0x2001",result="timeout"} 0
t0225_replies_total{address="0x2001",result="unsolicited"} 0
t0225_replies_total{address="0x2009",result="ok"} 0
t0225_replies_total{address="0x2009",result="bad"} 0
t0225_replies_total{address="0x2009",result="incomplete"} 0
t0225_replies_total{address="0x2009",result="timeout"} 0
t0225_replies_total{address="0x2009",result="unsolicited"} 1
# HELP t0225_readings_total Polls whose accepted reply stored a temperature
# TYPE t0225_readings_total counter
t0225_readings_total{address="none"} 0
t0225_readings_total{address="0x2001"} 2
t0225_readings_total{address="0x2009"} 0
# HELP t0225_polls_without_reading_total Polls that stored no temperature, by reason: timeout, rejected, incomplete, status_1, no_temperature, cut_short (still waiting when watching stopped)
# TYPE t0225_polls_without_reading_total counter
t0225_polls_without_reading_total{address="none",reason="timeout"} 0
t0225_polls_without_reading_total{address="none",reason="rejected"} 0
t0225_polls_without_reading_total{address="none",reason="incomplete"} 0
t0225_polls_without_reading_total{address="none",reason="status_1"} 0
t0225_polls_without_reading_total{address="none",reason="no_temperature"} 0
t0225_polls_without_reading_total{address="none",reason="cut_short"} 0
t0225_polls_without_reading_total{address="0x2001",reason="timeout"} 0
t0225_polls_without_reading_total{address="0x2001",reason="rejected"} 0
t0225_polls_without_reading_total{address="0x2001",reason="incomplete"} 0
t0225_polls_without_reading_total{address="0x2001",reason="status_1"} 0
t0225_polls_without_reading_total{address="0x2001",reason="no_temperature"} 0
t0225_polls_without_reading_total{address="0x2001",reason="cut_short"} 0
t0225_polls_without_reading_total{address="0x2009",reason="timeout"} 0
t0225_polls_without_reading_total{address="0x2009",reason="rejected"} 0
t0225_polls_without_reading_total{address="0x2009",reason="incomplete"} 0
t0225_polls_without_reading_total{address="0x2009",reason="status_1"} 0
t0225_polls_without_reading_total{address="0x2009",reason="no_temperature"} 0
t0225_polls_without_reading_total{address="0x2009",reason="cut_short"} 0
# HELP t0225_response_time_seconds From a poll's last byte to the first byte of a frame in its wait
# TYPE t0225_response_time_seconds histogram
t0225_response_time_seconds_bucket{address="none",le="0.002"} 0
t0225_response_time_seconds_bucket{address="none",le="0.005"} 0
t0225_response_time_seconds_bucket{address="none",le="0.01"} 0
t0225_response_time_seconds_bucket{address="none",le="0.02"} 0
t0225_response_time_seconds_bucket{address="none",le="0.05"} 0
t0225_response_time_seconds_bucket{address="none",le="0.1"} 0
t0225_response_time_seconds_bucket{address="none",le="0.2"} 0
t0225_response_time_seconds_bucket{address="none",le="0.5"} 0
t0225_response_time_seconds_bucket{address="none",le="1"} 0
t0225_response_time_seconds_bucket{address="none",le="1.2"} 0
t0225_response_time_seconds_bucket{address="none",le="2"} 0
t0225_response_time_seconds_bucket{address="none",le="5"} 0
t0225_response_time_seconds_bucket{address="none",le="10"} 0
t0225_response_time_seconds_bucket{address="none",le="30"} 0
t0225_response_time_seconds_bucket{address="none",le="+Inf"} 0
t0225_response_time_seconds_sum{address="none"} 0
t0225_response_time_seconds_count{address="none"} 0
t0225_response_time_seconds_bucket{address="0x2001",le="0.002"} 0
t0225_response_time_seconds_bucket{address="0x2001",le="0.005"} 0
t0225_response_time_seconds_bucket{address="0x2001",le="0.01"} 0
t0225_response_time_seconds_bucket{address="0x2001",le="0.02"} 0
t0225_response_time_seconds_bucket{address="0x2001",le="0.05"} 1
t0225_response_time_seconds_bucket{address="0x2001",le="0.1"} 1
t0225_response_time_seconds_bucket{address="0x2001",le="0.2"} 2
t0225_response_time_seconds_bucket{address="0x2001",le="0.5"} 2
t0225_response_time_seconds_bucket{address="0x2001",le="1"} 2
t0225_response_time_seconds_bucket{address="0x2001",le="1.2"} 2
t0225_response_time_seconds_bucket{address="0x2001",le="2"} 2
t0225_response_time_seconds_bucket{address="0x2001",le="5"} 2
t0225_response_time_seconds_bucket{address="0x2001",le="10"} 2
t0225_response_time_seconds_bucket{address="0x2001",le="30"} 2
t0225_response_time_seconds_bucket{address="0x2001",le="+Inf"} 2
t0225_response_time_seconds_sum{address="0x2001"} 0.225
t0225_response_time_seconds_count{address="0x2001"} 2
t0225_response_time_seconds_bucket{address="0x2009",le="0.002"} 0
t0225_response_time_seconds_bucket{address="0x2009",le="0.005"} 0
t0225_response_time_seconds_bucket{address="0x2009",le="0.01"} 0
t0225_response_time_seconds_bucket{address="0x2009",le="0.02"} 0
t0225_response_time_seconds_bucket{address="0x2009",le="0.05"} 0
t0225_response_time_seconds_bucket{address="0x2009",le="0.1"} 0
t0225_response_time_seconds_bucket{address="0x2009",le="0.2"} 0
t0225_response_time_seconds_bucket{address="0x2009",le="0.5"} 0
t0225_response_time_seconds_bucket{address="0x2009",le="1"} 0
t0225_response_time_seconds_bucket{address="0x2009",le="1.2"} 0
t0225_response_time_seconds_bucket{address="0x2009",le="2"} 0
t0225_response_time_seconds_bucket{address="0x2009",le="5"} 0
t0225_response_time_seconds_bucket{address="0x2009",le="10"} 0
t0225_response_time_seconds_bucket{address="0x2009",le="30"} 0
t0225_response_time_seconds_bucket{address="0x2009",le="+Inf"} 0
t0225_response_time_seconds_sum{address="0x2009"} 0
t0225_response_time_seconds_count{address="0x2009"} 0
# HELP t0225_wait_noise_bytes_total Noise bytes in the waits of an address's polls
# TYPE t0225_wait_noise_bytes_total counter
t0225_wait_noise_bytes_total{address="none"} 0
t0225_wait_noise_bytes_total{address="0x2001"} 2
t0225_wait_noise_bytes_total{address="0x2009"} 0
# HELP t0225_temperature_celsius The last temperature the driver stored, in degrees Celsius
# TYPE t0225_temperature_celsius gauge
t0225_temperature_celsius{address="0x2001"} 24
# HELP t0225_sensor_status The last status byte the driver stored (1: no reading)
# TYPE t0225_sensor_status gauge
t0225_sensor_status{address="0x2001"} 0
# HELP t0225_reading_timestamp_seconds When the last temperature was stored, in seconds since 1970 (a replay: the capture's time)
# TYPE t0225_reading_timestamp_seconds gauge
t0225_reading_timestamp_seconds{address="0x2001"} 1700000000.300
# HELP t0225_addresses_not_shown Polled addresses beyond the cap on series, counted in no series of their own
# TYPE t0225_addresses_not_shown gauge
t0225_addresses_not_shown 0
# HELP t0225_polls_waiting 1 while a poll waits for its reply
# TYPE t0225_polls_waiting gauge
t0225_polls_waiting 0
# HELP t0225_frames_total Frames on the line by kind: poll, reply, other
# TYPE t0225_frames_total counter
t0225_frames_total{port="/dev/ttyUSB0",kind="poll"} 2
t0225_frames_total{port="/dev/ttyUSB0",kind="reply"} 0
t0225_frames_total{port="/dev/ttyUSB0",kind="other"} 1
t0225_frames_total{port="/dev/tty\"B\\1",kind="poll"} 0
t0225_frames_total{port="/dev/tty\"B\\1",kind="reply"} 4
t0225_frames_total{port="/dev/tty\"B\\1",kind="other"} 0
# HELP t0225_noise_bytes_total Bytes on the line outside any frame
# TYPE t0225_noise_bytes_total counter
t0225_noise_bytes_total{port="/dev/ttyUSB0"} 4
t0225_noise_bytes_total{port="/dev/tty\"B\\1"} 2
# HELP t0225_noise_runs_total Runs of noise on the line
# TYPE t0225_noise_runs_total counter
t0225_noise_runs_total{port="/dev/ttyUSB0"} 1
t0225_noise_runs_total{port="/dev/tty\"B\\1"} 1
# HELP t0225_foreign_frames_total Frames carrying an address word nobody polled, by address word; the words beyond the cap together as address="other"
# TYPE t0225_foreign_frames_total counter
t0225_foreign_frames_total{port="/dev/ttyUSB0",address="0x200A"} 1
t0225_foreign_frames_total{port="/dev/ttyUSB0",address="other"} 0
t0225_foreign_frames_total{port="/dev/tty\"B\\1",address="0x2009"} 1
t0225_foreign_frames_total{port="/dev/tty\"B\\1",address="other"} 0
)txt";

// A monitor watching two ports (a tap): each line's series carry the port's
// path, what the unit sends first, then what reaches it.
TEST_F(MonitorMetricsTest, ExpositionOfATap) {
  // The first port stands for what the unit sends (kTx), the second for what reaches it (kRx). The
  // second path has a quote and a backslash in it, so the port label has to be escaped in every
  // series of that line.
  Start({"/dev/ttyUSB0", "/dev/tty\"B\\1"});
  Feed(0, Channel::kTx, kPoll1);
  Feed(25 * kMs, Channel::kRx, oracle::Reading(0x2001, 0, 2374));
  Feed(100 * kMs, Channel::kTx, kPoll1);
  // Two bytes outside any frame while 0x2001 is waited for. They count for the address as noise in
  // the wait and for the receiving port as one run of two bytes, and they do not end the wait.
  Feed(110 * kMs, Channel::kRx, std::string("\xFF\xFE", 2));
  // 200 ms after its poll, exactly on the 0.2 s bound, so it is in that bucket. With the 25 ms of
  // the first reply the sum is 0.225 s.
  Feed(300 * kMs, Channel::kRx, oracle::Reading(0x2001, 0, 2400));
  // Nobody waiting: a frame without fields, and another device's reading,
  // on the wire that reaches the unit; noise and another device's frame on
  // the unit's own wire.
  Feed(1000 * kMs, Channel::kRx, "~ZZZZ\r");
  // Nobody polled 0x2009, so the frame counts as an unsolicited reply of that address and as a
  // foreign frame of the receiving port. With the two answers and the frame without fields this
  // makes four replies on that wire.
  Feed(1100 * kMs, Channel::kRx, oracle::Reading(0x2009, 0, 1500));
  // The length is needed here as well, for the bytes are all NUL. No poll is waiting, so they are
  // noise of the port only and of no address.
  Feed(1200 * kMs, Channel::kTx, std::string("\x00\x00\x00\x00", 4));
  // On the unit's own wire, and neither a poll nor a reply: it counts as other there, and 0x200A
  // appears under this port only. Foreign words are kept for each line separately.
  Feed(1300 * kMs, Channel::kTx, oracle::Encode(0x200A, 0x60, 0x4F, ""));
  ExpectText(Finish(2000 * kMs), BuildInfo("frame-tool monitor") + kTap);
}

// The value of one sample as text, or "<absent>" when the exposition has no such line, so a test
// can expect absence the same way it expects a number. series is the name with its labels, exactly
// as written.
std::string Sample(const std::string& text, const std::string& series) {
  // The line end before and the space after make this a whole-name match at the start of a line:
  // neither a comment line nor a longer name that begins alike is taken. The first line of the
  // text cannot match, but there a HELP line stands.
  const std::size_t at = text.find("\n" + series + " ");
  if (at == std::string::npos) return "<absent>";
  const std::size_t from = at + 1 + series.size() + 1;
  return text.substr(from, text.find('\n', from) - from);
}

// t0225_polls_waiting is 1 in every state of a wait (awaiting, a frame
// without its end character, a frame refused) and 0 once it ended.
TEST_F(MonitorMetricsTest, PollsWaitingInEveryStateOfTheWait) {
  Start();
  EXPECT_EQ(Sample(Text(), "t0225_polls_waiting"), "0") << "before any poll";
  // One step: what arrives when, the state the analyzer must then be in, and the gauge as written.
  // State and gauge are both checked, so a failure tells whether the analysis or the exposition is
  // at odds.
  struct Step {
    std::int64_t us;
    std::string bytes;  // empty: the time alone passes
    monitor::WaitState state;
    const char* waiting;
  };
  const Step steps[] = {
      {0, kPoll1, monitor::WaitState::kAwaiting, "1"},
      {30 * kMs, EndedByLf(oracle::Reading(0x2001, 0, 2374)), monitor::WaitState::kUnterminated, "1"},
      {60 * kMs, Corrupted(oracle::Reading(0x2001, 0, 2374)), monitor::WaitState::kRefused, "1"},
      {90 * kMs, oracle::Reading(0x2001, 0, 2374), monitor::WaitState::kIdle, "0"},
      {200 * kMs, kPoll1, monitor::WaitState::kAwaiting, "1"},
      // The sixth wait tick after the poll's last byte: the timeout.
      {200 * kMs + 1199999, "", monitor::WaitState::kAwaiting, "1"},
      {200 * kMs + 1200000, "", monitor::WaitState::kIdle, "0"},
  };
  // The steps share one analyzer, so each starts from the wait the one before it left, and their
  // order and times belong together. The poll at 200 ms is answered by nothing: it still waits at
  // 1199999 us after it and is over at 1200000 us.
  for (const Step& st : steps) {
    SCOPED_TRACE(st.us);
    // No 10 ms are added here, because these steps test the exact microsecond of the timeout and
    // an extra advance would step over it.
    if (st.bytes.empty()) {
      Advance(st.us);
    } else {
      // A frame is judged once its hold for a LF has passed.
      Feed(st.us, Channel::kBus, st.bytes);
      Advance(st.us + 10 * kMs);
    }
    EXPECT_EQ(analyzer_->wait_state(), st.state);
    EXPECT_EQ(Sample(Text(), "t0225_polls_waiting"), st.waiting);
  }
}

// Every series of an address, counted.
std::size_t Count(const std::string& text, const std::string& needle) {
  // Moving on by one character finds every place the needle occurs. The callers begin the needle
  // with a line end, so each hit is one sample line and the HELP and TYPE lines are not counted.
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// The cap of 256 addresses at its edge: 255 and 256 all shown, of 257 the
// lowest 256 address words, each with its reading whichever order they
// were polled in, and one not shown.
TEST_F(MonitorMetricsTest, AddressesCappedAt256) {
  for (const std::size_t n : {std::size_t{255}, std::size_t{256}, std::size_t{257}}) {
    for (const bool descending : {false, true}) {
      SCOPED_TRACE(std::to_string(n) + (descending ? " descending" : " ascending"));
      // A new analyzer and new metrics for each of the six cases, so that the counts of one do not
      // run into the next; times start again from zero for the same reason.
      Start();
      std::int64_t us = 0;
      for (std::size_t i = 0; i < n; ++i) {
        // Ascending, i = 0 is 0x1000; descending, i = 0 is the highest word, 0x1100 when n is 257.
        // In that case the word to be left out is polled first and gets its place, and has to lose
        // it again to a lower one.
        const auto address = static_cast<std::uint16_t>(0x1000 + (descending ? n - 1 - i : i));
        Feed(us, Channel::kBus, oracle::Poll(address));
        // The temperature is in hundredths of a degree and follows the order of polling, not the
        // address: 2000 is written 20, and 2255 is 22.55. So a reading kept under the wrong
        // address would show as a wrong number, not just as a count.
        Feed(us + 20 * kMs, Channel::kBus, oracle::Reading(address, 0, 2000 + static_cast<unsigned>(i)));
        us += 100 * kMs;
      }
      Advance(us);
      const std::string text = Text();
      // Up to the cap all n are shown. The four families are counted separately, because a poll
      // count, a reading, its time and the histogram must be cut at the same addresses.
      const std::size_t shown = n < metrics::kMaxAddresses ? n : metrics::kMaxAddresses;
      EXPECT_EQ(Count(text, "\nt0225_polls_total{"), shown);
      EXPECT_EQ(Count(text, "\nt0225_temperature_celsius{"), shown);
      EXPECT_EQ(Count(text, "\nt0225_reading_timestamp_seconds{"), shown);
      EXPECT_EQ(Count(text, "\nt0225_response_time_seconds_count{"), shown);
      EXPECT_EQ(Sample(text, "t0225_addresses_not_shown"), n > metrics::kMaxAddresses ? "1" : "0");
      EXPECT_EQ(Sample(text, "t0225_polls_total{address=\"0x1000\"}"), "1");
      // 0x10FF is the 256th word from 0x1000, the last that fits. With 255 addresses it was never
      // polled.
      EXPECT_EQ(Sample(text, "t0225_polls_total{address=\"0x10FF\"}"), n > 255 ? "1" : "<absent>");
      // 0x10FF has offset 255. Ascending it is polled at i = 255, which gives 2255 or 22.55.
      // Descending, i = n - 1 - 255, which is 0 for 256 addresses and 1 for 257, so 20 and 20.01.
      EXPECT_EQ(Sample(text, "t0225_temperature_celsius{address=\"0x10FF\"}"),
                n > 255 ? (descending ? (n == 256 ? "20" : "20.01") : "22.55") : "<absent>");
      // The 257th word is absent in every case: for 255 and 256 it was never polled, and for 257
      // it is the one above the cap, even when it was polled first.
      EXPECT_EQ(Sample(text, "t0225_polls_total{address=\"0x1100\"}"), "<absent>");
      // The lowest word is polled last when descending, at i = n - 1: 254, 255 or 256, hence
      // 22.54, 22.55 and 22.56. Ascending it is the first, with 20.
      EXPECT_EQ(Sample(text, "t0225_temperature_celsius{address=\"0x1000\"}"), descending
                                                                                   ? (n == 255   ? "22.54"
                                                                                      : n == 256 ? "22.55"
                                                                                                 : "22.56")
                                                                                   : "20");
      // Other devices' words are not these: every one was polled.
      EXPECT_EQ(Count(text, "\nt0225_foreign_frames_total{"), 1u);
      // A refused reply carrying a lower word nobody polled stores nothing,
      // so it takes no kept reading's place.
      Feed(us, Channel::kBus, oracle::Poll(0x1000));
      // 0x0005 sorts below every polled word. If a refused frame could claim a place, this one
      // would push out the highest address that is shown, 0x10FF once there are 256 of them. The
      // new poll of 0x1000 is there so that the frame falls into a wait.
      Feed(us + 20 * kMs, Channel::kBus, Corrupted(oracle::Reading(0x0005, 0, 1234)));
      // Past the timeout, so the wait with the refused frame has ended and whatever it could still
      // have stored would be in the text.
      Advance(us + 2000 * kMs);
      const std::string after = Text();
      EXPECT_EQ(Count(after, "\nt0225_temperature_celsius{"), shown);
      // Compared with the text before and not with a number, so that it also holds for 255
      // addresses, where both are "<absent>".
      EXPECT_EQ(Sample(after, "t0225_temperature_celsius{address=\"0x10FF\"}"),
                Sample(text, "t0225_temperature_celsius{address=\"0x10FF\"}"));
    }
  }
}

// ------------------------------------------------ host-sim's figures

class HostSimMetricsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(driver_.Load(T0225_DRIVER), "");
    metrics_ = std::make_unique<metrics::HostSimMetrics>(driver_);
    metrics::Options o;
    o.file = dir_.path() + "/t0225.prom";
    // As for the monitor, a day between writes leaves only the first and the last text in the
    // file. No start time is passed here: each cycle brings its own time.
    o.interval_s = 86400;
    ASSERT_EQ(metrics_->Start(o), "");
  }
  // A published cycle: its result, its time, what it stored, the alarm
  // states after it.
  static host_sim::Sample Cycle(std::uint16_t address, int result, double ms, std::int64_t unix_us) {
    // A cycle in which nothing was read: status and temperature are NaN, the alarm points are -1
    // for not evaluated, and response_us is left empty, meaning that no frame arrived. A test adds
    // just what its case needs on top. ms is the length of the whole cycle.
    host_sim::Sample s;
    s.address = address;
    s.outcome.result = result;
    s.ms = ms;
    s.time = std::chrono::system_clock::time_point(std::chrono::microseconds(unix_us));
    s.outcome.status = s.outcome.temperature = std::nan("");
    for (double& a : s.outcome.alarm) a = -1;
    return s;
  }
  // Adds what an accepted reply stored. The status is marked as read whatever its value, the
  // temperature only when it is a number; so passing NaN makes a reply that was accepted but
  // brought no temperature.
  static host_sim::Sample Reading(host_sim::Sample s, double status, double temperature) {
    s.outcome.status_read = true;
    s.outcome.status = status;
    s.outcome.temperature_read = !std::isnan(temperature);
    s.outcome.temperature = temperature;
    return s;
  }

  // The driver and the directory are declared before the metrics and so outlive them, because the
  // metrics are built on the one and write into the other.
  host::Driver driver_;
  TempDir dir_;
  std::unique_ptr<metrics::HostSimMetrics> metrics_;
};

// host-sim's exposition of the cycles below, past its build_info.
const char kHostSimCycles[] = R"txt(# HELP t0225_polls_total Polls of an address word seen on the line
# TYPE t0225_polls_total counter
t0225_polls_total{address="0x2001"} 5
t0225_polls_total{address="0x2002"} 4
# HELP t0225_replies_total Polls by how their wait ended (ok, bad, incomplete, timeout), and replies nobody asked for (unsolicited)
# TYPE t0225_replies_total counter
t0225_replies_total{address="0x2001",result="ok"} 3
t0225_replies_total{address="0x2001",result="bad"} 1
t0225_replies_total{address="0x2001",result="incomplete"} 0
t0225_replies_total{address="0x2001",result="timeout"} 1
t0225_replies_total{address="0x2001",result="unsolicited"} 0
t0225_replies_total{address="0x2002",result="ok"} 2
t0225_replies_total{address="0x2002",result="bad"} 0
t0225_replies_total{address="0x2002",result="incomplete"} 1
t0225_replies_total{address="0x2002",result="timeout"} 0
t0225_replies_total{address="0x2002",result="unsolicited"} 0
# HELP t0225_readings_total Polls whose accepted reply stored a temperature
# TYPE t0225_readings_total counter
t0225_readings_total{address="0x2001"} 3
t0225_readings_total{address="0x2002"} 0
# HELP t0225_polls_without_reading_total Polls that stored no temperature, by reason: timeout, rejected, incomplete, status_1, no_temperature, echo (the poll's own echo taken for the reply), cut_short (a stop or the lost line cut the wait short)
# TYPE t0225_polls_without_reading_total counter
t0225_polls_without_reading_total{address="0x2001",reason="timeout"} 1
t0225_polls_without_reading_total{address="0x2001",reason="rejected"} 1
t0225_polls_without_reading_total{address="0x2001",reason="incomplete"} 0
t0225_polls_without_reading_total{address="0x2001",reason="status_1"} 0
t0225_polls_without_reading_total{address="0x2001",reason="no_temperature"} 0
t0225_polls_without_reading_total{address="0x2001",reason="echo"} 0
t0225_polls_without_reading_total{address="0x2001",reason="cut_short"} 0
t0225_polls_without_reading_total{address="0x2002",reason="timeout"} 0
t0225_polls_without_reading_total{address="0x2002",reason="rejected"} 0
t0225_polls_without_reading_total{address="0x2002",reason="incomplete"} 1
t0225_polls_without_reading_total{address="0x2002",reason="status_1"} 1
t0225_polls_without_reading_total{address="0x2002",reason="no_temperature"} 0
t0225_polls_without_reading_total{address="0x2002",reason="echo"} 1
t0225_polls_without_reading_total{address="0x2002",reason="cut_short"} 1
# HELP t0225_response_time_seconds From a poll's last byte to the first byte of a frame in its wait
# TYPE t0225_response_time_seconds histogram
t0225_response_time_seconds_bucket{address="0x2001",le="0.002"} 2
t0225_response_time_seconds_bucket{address="0x2001",le="0.005"} 3
t0225_response_time_seconds_bucket{address="0x2001",le="0.01"} 3
t0225_response_time_seconds_bucket{address="0x2001",le="0.02"} 3
t0225_response_time_seconds_bucket{address="0x2001",le="0.05"} 3
t0225_response_time_seconds_bucket{address="0x2001",le="0.1"} 3
t0225_response_time_seconds_bucket{address="0x2001",le="0.2"} 3
t0225_response_time_seconds_bucket{address="0x2001",le="0.5"} 3
t0225_response_time_seconds_bucket{address="0x2001",le="1"} 3
t0225_response_time_seconds_bucket{address="0x2001",le="1.2"} 3
t0225_response_time_seconds_bucket{address="0x2001",le="2"} 3
t0225_response_time_seconds_bucket{address="0x2001",le="5"} 3
t0225_response_time_seconds_bucket{address="0x2001",le="10"} 3
t0225_response_time_seconds_bucket{address="0x2001",le="30"} 3
t0225_response_time_seconds_bucket{address="0x2001",le="+Inf"} 4
t0225_response_time_seconds_sum{address="0x2001"} 30.006001
t0225_response_time_seconds_count{address="0x2001"} 4
t0225_response_time_seconds_bucket{address="0x2002",le="0.002"} 0
t0225_response_time_seconds_bucket{address="0x2002",le="0.005"} 0
t0225_response_time_seconds_bucket{address="0x2002",le="0.01"} 0
t0225_response_time_seconds_bucket{address="0x2002",le="0.02"} 1
t0225_response_time_seconds_bucket{address="0x2002",le="0.05"} 1
t0225_response_time_seconds_bucket{address="0x2002",le="0.1"} 1
t0225_response_time_seconds_bucket{address="0x2002",le="0.2"} 1
t0225_response_time_seconds_bucket{address="0x2002",le="0.5"} 1
t0225_response_time_seconds_bucket{address="0x2002",le="1"} 1
t0225_response_time_seconds_bucket{address="0x2002",le="1.2"} 1
t0225_response_time_seconds_bucket{address="0x2002",le="2"} 1
t0225_response_time_seconds_bucket{address="0x2002",le="5"} 1
t0225_response_time_seconds_bucket{address="0x2002",le="10"} 1
t0225_response_time_seconds_bucket{address="0x2002",le="30"} 2
t0225_response_time_seconds_bucket{address="0x2002",le="+Inf"} 2
t0225_response_time_seconds_sum{address="0x2002"} 30.0125
t0225_response_time_seconds_count{address="0x2002"} 2
# HELP t0225_temperature_celsius The last temperature the driver stored, in degrees Celsius
# TYPE t0225_temperature_celsius gauge
t0225_temperature_celsius{address="0x2001"} 80.25
# HELP t0225_sensor_status The last status byte the driver stored (1: no reading)
# TYPE t0225_sensor_status gauge
t0225_sensor_status{address="0x2001"} 0
t0225_sensor_status{address="0x2002"} 0
# HELP t0225_reading_timestamp_seconds When the last temperature was stored, in seconds since 1970 (a replay: the capture's time)
# TYPE t0225_reading_timestamp_seconds gauge
t0225_reading_timestamp_seconds{address="0x2001"} 1700000031.235
# HELP t0225_alarm An alarm point as the driver evaluated it: 1 in alarm, 0 normal; absent before the first evaluation
# TYPE t0225_alarm gauge
t0225_alarm{address="0x2001",point="upper_a"} 1
t0225_alarm{address="0x2001",point="upper_b"} 0
t0225_alarm{address="0x2001",point="lower"} 1
# HELP t0225_addresses_not_shown Polled addresses beyond the cap on series, counted in no series of their own
# TYPE t0225_addresses_not_shown gauge
t0225_addresses_not_shown 0
)txt";

TEST_F(HostSimMetricsTest, ExpositionOfCraftedCycles) {
  // 0x2001: accepted replies whose frames came 1999 us and 2000 us after
  // the poll's last byte (below and on the first bound: both in its
  // bucket), and 1 us past the last bound (+Inf alone); a refused reply's
  // frame 2001 us after (1 us past the first bound), and a timeout without
  // a frame. The cycles' own times, far longer, are no response times.
  host_sim::Sample s = Reading(Cycle(0x2001, driver::REPLY_OK, 61, 1700000000100000), 0, 23.74);
  // The response time is given apart from the cycle's 61 ms. If the cycle's length were used
  // instead, this reply would move from the 2 ms bucket to the one for 100 ms.
  s.response_us = {1999};
  s.outcome.alarm[0] = 0;
  s.outcome.alarm[1] = 0;
  s.outcome.alarm[2] = 0;
  metrics_->Add(s);
  s = Reading(Cycle(0x2001, driver::REPLY_OK, 20, 1700000001200000), 0, -5.5);
  s.response_us = {2000};
  s.outcome.alarm[0] = 0;
  s.outcome.alarm[1] = 0;
  s.outcome.alarm[2] = 1;
  metrics_->Add(s);
  // The time ends in 234567 us, which is written as .235 after rounding. This is the last reading
  // stored for 0x2001, so both 80.25 and this time must outlast the two cycles that follow.
  s = Reading(Cycle(0x2001, driver::REPLY_OK, 30100, 1700000031234567), 0, 80.25);
  s.response_us = {30000001};
  s.outcome.alarm[0] = 1;
  s.outcome.alarm[1] = 0;
  s.outcome.alarm[2] = 0;
  metrics_->Add(s);
  s = Cycle(0x2001, driver::REPLY_BAD, 45, 1700000032000000);
  // One microsecond beyond the first bound: it is missing from the 0.002 bucket and is in the
  // 0.005 one. A refused reply has a response time like an accepted one; the sum is 1999 + 2000 +
  // 30000001 + 2001 = 30006001 us.
  s.response_us = {2001};
  metrics_->Add(s);
  // A timeout: the records' reading stays, none read in this cycle; the
  // alarm states are the records' as the cycle left them, whatever its
  // result.
  s = Cycle(0x2001, driver::REPLY_TIMEOUT, 1200, 1700000034000000);
  // The temperature is set but not marked as read, since it is an old one still in the records.
  // The count of readings and the reading's time must therefore not move, while the alarm states
  // are taken over: the lower point goes from 0 to 1 with this cycle.
  s.outcome.status = 0;
  s.outcome.temperature = 80.25;
  s.outcome.alarm[0] = 1;
  s.outcome.alarm[1] = 0;
  s.outcome.alarm[2] = 1;
  metrics_->Add(s);
  // 0x2002: incomplete, then accepted with status 1 (its frame on the last
  // bound), then the poll's own echo accepted (status 0, no temperature, no
  // frame of the sensor's), then a poll a stop cut short: four polls, none
  // with a reading, so no reading's time; its alarms not yet evaluated.
  s = Cycle(0x2002, driver::REPLY_INCOMPLETE, 1200, 1700000036000000);
  // The reply was incomplete, yet its frame had begun 12.5 ms after the poll, so it counts in the
  // 0.02 bucket. No status is given, and the address has none to show until the next cycle.
  s.response_us = {12500};
  metrics_->Add(s);
  // Status 1 without a temperature is counted under status_1. Its frame is exactly on the 30 s
  // bound and so inside that bucket, unlike the one a microsecond later for 0x2001.
  s = Reading(Cycle(0x2002, driver::REPLY_OK, 30100, 1700000037000999), 1, std::nan(""));
  s.response_us = {30000000};
  metrics_->Add(s);
  // The result is ok and the status 0, so by these alone it would look like a reply without a
  // temperature. The echo mark puts it under the reason echo instead. It still replaces the status
  // of 1 stored before, which is why the gauge for 0x2002 ends at 0.
  s = Reading(Cycle(0x2002, driver::REPLY_OK, 3, 1700000038000000), 0, std::nan(""));
  s.echo = true;
  metrics_->Add(s);
  // A poll without an outcome: it adds to the polls and to cut_short but to none of the reply
  // results. That is why 0x2002 has four polls and only three replies, two ok and one incomplete.
  metrics_->AddCutShort(0x2002);
  const std::string expected = BuildInfo(driver_, "host-sim") + kHostSimCycles;
  ExpectText(metrics_->Text(), expected);
  // Finish writes the same figures to the file once more, so text and file can be compared with
  // one expectation. The file must be read after it, for until then it still holds the text of
  // Start.
  EXPECT_EQ(metrics_->Finish(), "");
  ExpectText(ReadFile(dir_.path() + "/t0225.prom"), expected);
}

// The cap of 256 addresses at its edge: the first 256 polled have their
// series, the others are counted, each once, in t0225_addresses_not_shown.
TEST(HostSimMetricsCap, AddressesCappedAt256) {
  // Loaded once and shared by the four runs, since only the addresses differ; the directory and
  // the metrics are made anew in each, so no count carries over.
  host::Driver driver;
  ASSERT_EQ(driver.Load(T0225_DRIVER), "");
  for (const std::size_t n : {std::size_t{255}, std::size_t{256}, std::size_t{257}, std::size_t{300}}) {
    SCOPED_TRACE(n);
    TempDir dir;
    metrics::HostSimMetrics m(driver);
    metrics::Options o;
    o.file = dir.path() + "/t0225.prom";
    o.interval_s = 86400;
    ASSERT_EQ(m.Start(o), "");
    // Polled from the highest word down, twice round.
    for (int round = 0; round < 2; ++round) {
      for (std::size_t i = 0; i < n; ++i) {
        host_sim::Sample s;
        // Going down from 0x3000, the first 256 words reach 0x2F01 and the 257th is 0x2F00. The
        // places go to whoever was polled first, whereas the monitor keeps the lowest words;
        // polling downwards makes the two rules give different results.
        s.address = static_cast<std::uint16_t>(0x3000 - i);
        s.outcome.result = driver::REPLY_TIMEOUT;
        s.ms = 1200;
        m.Add(s);
      }
    }
    const std::string text = m.Text();
    const std::size_t shown = n < metrics::kMaxAddresses ? n : metrics::kMaxAddresses;
    EXPECT_EQ(Count(text, "\nt0225_polls_total{"), shown);
    // For 300 addresses this is 44, although the words beyond the cap were polled 88 times. The
    // second round must recognise the words it has already counted, and the shown ones go on to 2
    // polls each.
    EXPECT_EQ(Sample(text, "t0225_addresses_not_shown"), std::to_string(n - shown));
    EXPECT_EQ(Sample(text, "t0225_polls_total{address=\"0x3000\"}"), "2");
    // i = 255, the last word that gets a place. It is there from 256 addresses on, and its count
    // of 2 shows that a full table still adds to the entries it has.
    EXPECT_EQ(Sample(text, "t0225_polls_total{address=\"0x2F01\"}"), n >= 256 ? "2" : "<absent>");
    EXPECT_EQ(Sample(text, "t0225_polls_total{address=\"0x2F00\"}"), "<absent>");
    EXPECT_EQ(Sample(text, "t0225_replies_total{address=\"0x2F02\",result=\"timeout\"}"), "2");
    EXPECT_EQ(m.Finish(), "");
  }
}

// ------------------------------------------------ the file and the endpoint

// The file: its first text at the start, renamed over it from a temporary
// file beside it (nothing else left there), every --metrics-interval, and
// the last text at the end.
TEST(MetricsExporter, FileWrittenWholeAtStartEveryIntervalAndAtTheEnd) {
  // The short interval shows that a published text reaches the file by itself; the long one shows
  // that publishing alone does not write it.
  for (const double interval : {0.1, 15.0}) {
    SCOPED_TRACE(interval);
    TempDir dir;
    const std::string path = dir.path() + "/t0225.prom";
    metrics::Exporter e;
    metrics::Options o;
    o.file = path;
    o.interval_s = interval;
    ASSERT_EQ(e.Start(o, "first\n"), "");
    EXPECT_TRUE(e.running());
    EXPECT_EQ(e.url(), "") << "no endpoint asked for";
    EXPECT_EQ(ReadFile(path), "first\n");
    EXPECT_EQ(dir.Files(), std::vector<std::string>{"t0225.prom"});
    // Publish replaces the snapshot in memory, which can be read back at once. The file follows
    // later, at the interval, so it has to be checked separately.
    e.Publish("second\n");
    EXPECT_EQ(*e.Snapshot(), "second\n");
    if (interval < 1) {
      // The write happens on the exporter's own schedule, so the test waits for it and does not
      // expect it at a given moment. An intermediate read sees the old text or the new one,
      // because the file is replaced by a rename.
      EXPECT_TRUE(Eventually([&] { return ReadFile(path) == "second\n"; })) << "written within the interval";
    } else {
      // 300 ms is three times the short interval and a small part of 15 s: long enough to notice a
      // write that ignored the option.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      EXPECT_EQ(ReadFile(path), "first\n") << "not written before the interval";
    }
    // The text passed here is written regardless of the interval, and the exporter has stopped
    // when the call returns. It takes the place of the published "second", which in the long case
    // never reached the file.
    EXPECT_EQ(e.Finish("last\n"), "");
    EXPECT_FALSE(e.running());
    EXPECT_EQ(ReadFile(path), "last\n");
    EXPECT_EQ(dir.Files(), std::vector<std::string>{"t0225.prom"});
  }
}

// The temporary file is .NAME.PID.tmp beside the file (a name the collector
// skips), removed when the rename fails; a failure names the option and
// the path.
TEST(MetricsExporter, FileFailuresNameTheOptionAndThePath) {
  TempDir dir;
  const std::string path = dir.path() + "/t0225.prom";
  {
    // The temporary file's name taken by a directory: it cannot be opened.
    const std::string tmp = dir.path() + "/.t0225.prom." + std::to_string(::getpid()) + ".tmp";
    // A directory under the temporary name makes the very first step, opening that file for
    // writing, fail. The name contains the process id, so the test builds it from its own.
    ASSERT_EQ(::mkdir(tmp.c_str(), 0755), 0);
    metrics::Exporter e;
    metrics::Options o;
    o.file = path;
    // The error is returned and not printed, and names the path the user gave, not the temporary
    // one that caused it. The tail is the system's own text for the error.
    EXPECT_EQ(e.Start(o, "x\n"), "--metrics-file " + path + ": Is a directory");
    EXPECT_FALSE(e.running());
    ::rmdir(tmp.c_str());
  }
  {
    // The file's name taken by a directory: the rename fails, and the
    // temporary file goes.
    ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
    metrics::Exporter e;
    metrics::Options o;
    o.file = path;
    EXPECT_EQ(e.Start(o, "x\n"), "--metrics-file " + path + ": Is a directory");
    // The one name listed is the directory made above. Were the temporary file left behind after
    // the failed rename, it would be listed as well.
    EXPECT_EQ(dir.Files(), std::vector<std::string>{"t0225.prom"});
    ::rmdir(path.c_str());
  }
  {
    // A temporary file left by an earlier run of the same process id is
    // written over from its start, not into.
    const std::string tmp = dir.path() + "/.t0225.prom." + std::to_string(::getpid()) + ".tmp";
    // The stream is a temporary object, so it is closed and the text is on disk when the statement
    // ends. The text is longer than "x\n" on purpose: written over without being cut first, its
    // tail would remain after the new text.
    std::ofstream(tmp) << "a longer text, left over\n";
    metrics::Exporter e;
    metrics::Options o;
    o.file = path;
    ASSERT_EQ(e.Start(o, "x\n"), "");
    EXPECT_EQ(ReadFile(path), "x\n");
    EXPECT_EQ(e.Finish("y\n"), "");
    EXPECT_EQ(ReadFile(path), "y\n");
    EXPECT_EQ(dir.Files(), std::vector<std::string>{"t0225.prom"});
    ::unlink(path.c_str());
  }
  {
    metrics::Exporter e;
    metrics::Options o;
    // The parent directory does not exist. It is not created for the user; Start fails at once, so
    // a mistyped path is known before anything is watched.
    o.file = dir.path() + "/none/t0225.prom";
    EXPECT_EQ(e.Start(o, "x\n"), "--metrics-file " + o.file + ": No such file or directory");
  }
  // A write that fails later (the directory gone) ends the run with it, at
  // the end: whether the interval's write or the last one met it first.
  for (const double interval : {0.1, 86400.0}) {
    SCOPED_TRACE(interval);
    // This test removes the directory itself, so the destructor later finds nothing to list and
    // its rmdir has no effect.
    TempDir gone;
    metrics::Exporter e;
    metrics::Options o;
    o.file = gone.path() + "/t0225.prom";
    o.interval_s = interval;
    ASSERT_EQ(e.Start(o, "x\n"), "");
    ASSERT_EQ(::unlink(o.file.c_str()), 0);
    ASSERT_EQ(::rmdir(gone.path().c_str()), 0);
    // Two intervals of 0.1 s pass, so the exporter's own write fails before Finish is called. That
    // error has to be kept until Finish returns it. With a day between writes, Finish meets the
    // missing directory itself, and the message is the same.
    if (interval < 1) std::this_thread::sleep_for(std::chrono::milliseconds(250));
    EXPECT_EQ(e.Finish("y\n"), "--metrics-file " + o.file + ": No such file or directory");
  }
}

using e2e::Http;

int PortOf(const std::string& url) {
  const std::size_t colon = url.rfind(':');
  return std::atoi(url.c_str() + colon + 1);
}

TEST(MetricsExporter, EndpointServesTheSnapshotToGetAlone) {
  metrics::Exporter e;
  metrics::Options o;
  // Port 0 lets the system choose a free one, so tests that run side by side do not collide. The
  // port really used has to be read back from url().
  o.listen = "0";
  const std::string err = e.Start(o, "t0225_polls_waiting 0\n");
  // A build without the HTTP library is no failure, but it must say so in full and point to the
  // file instead. The test is skipped only after that message has been checked.
  if (err.find("this build has no HTTP endpoint") != std::string::npos) {
    EXPECT_EQ(
        err,
        "--metrics 0: this build has no HTTP endpoint (built without libmicrohttpd); use --metrics-file "
        "with node_exporter's textfile collector");
    GTEST_SKIP() << "built without libmicrohttpd: " << err;
  }
  ASSERT_EQ(err, "");
  const int port = PortOf(e.url());
  EXPECT_EQ(e.url(), "http://127.0.0.1:" + std::to_string(port) + "/metrics");
  // The text given to Start is already out of date when the first request comes, so the body below
  // proves that the endpoint serves the current snapshot.
  e.Publish("t0225_polls_waiting 1\n");
  // "Connection: close" asks the server to close once it has answered, so the end of the
  // connection marks the end of the reply.
  const std::string get = Http(port, "GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(get.substr(0, get.find("\r\n")), "HTTP/1.1 200 OK") << get;
  EXPECT_NE(get.find("\r\nContent-Type: text/plain; version=0.0.4; charset=utf-8\r\n"), std::string::npos)
      << get;
  // The body begins after the empty line that ends the headers, hence the 4 for its two line ends.
  // It must be the snapshot byte for byte.
  EXPECT_EQ(get.substr(get.find("\r\n\r\n") + 4), "t0225_polls_waiting 1\n");
  const std::string head = Http(port, "HEAD /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(head.substr(0, head.find("\r\n")), "HTTP/1.1 200 OK") << head;
  EXPECT_EQ(head.substr(head.find("\r\n\r\n") + 4), "") << "HEAD: no body";
  // Every other method, with an empty body, with none (as curl -X POST
  // sends it) and with one.
  for (const char* method : {"POST", "PUT", "PATCH", "DELETE", "OPTIONS"}) {
    // Three ways to send a body: announced as empty, not announced at all, and five bytes long.
    // The refusal must be the same in each and carry the Allow header, whether or not the server
    // has a body to read first.
    for (const char* body : {"Content-Length: 0\r\n\r\n", "\r\n", "Content-Length: 5\r\n\r\nhello"}) {
      SCOPED_TRACE(std::string(method) + " " + body);
      const std::string r =
          Http(port, std::string(method) + " /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + body);
      EXPECT_EQ(r.substr(0, r.find("\r\n")), "HTTP/1.1 405 Method Not Allowed") << r;
      EXPECT_NE(r.find("\r\nAllow: GET, HEAD\r\n"), std::string::npos) << r;
    }
  }
  // The landing page, as exporters have one, links the figures.
  const std::string landing = Http(port, "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(landing.substr(0, landing.find("\r\n")), "HTTP/1.1 200 OK") << landing;
  EXPECT_NE(landing.find("\r\nContent-Type: text/html; charset=utf-8\r\n"), std::string::npos) << landing;
  EXPECT_EQ(landing.substr(landing.find("\r\n\r\n") + 4),
            "<!DOCTYPE html>\n"
            "<html><head><meta charset=\"utf-8\"><title>t0225 exporter</title></head>\n"
            "<body><h1>t0225 exporter</h1>\n"
            "<p>The temperature sensor's line, for Prometheus: <a "
            "href=\"metrics\">metrics</a></p></body></html>\n");
  // Only the exact paths are served: a longer name that begins with /metrics and the same path
  // with a slash at its end are both unknown.
  for (const char* path : {"/metricsx", "/index.html", "/metrics/"}) {
    SCOPED_TRACE(path);
    const std::string other =
        Http(port, std::string("GET ") + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(other.substr(0, other.find("\r\n")), "HTTP/1.1 404 Not Found") << other;
  }

  // The port taken: one line naming the option and its value.
  metrics::Exporter second;
  metrics::Options taken;
  // The first exporter still holds the port at this point, so the second cannot bind it; this has
  // to come before e.Finish. The message repeats the value as it was given, and the second
  // exporter is left not running.
  taken.listen = "127.0.0.1:" + std::to_string(port);
  EXPECT_EQ(second.Start(taken, ""), "--metrics " + taken.listen + ": Address already in use");
  EXPECT_FALSE(second.running());
  EXPECT_EQ(e.Finish("t0225_polls_waiting 0\n"), "");
  // Once Finish has returned, nothing listens on the port, and the request does not even get a
  // connection.
  EXPECT_EQ(Http(port, "GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"), "<no connection>")
      << "closed at the end";
}

TEST(MetricsExporter, EndpointUrlOfAnIpv6Host) {
  metrics::Exporter e;
  metrics::Options o;
  o.listen = "[::1]:0";
  const std::string err = e.Start(o, "");
  // A machine without IPv6 loopback, or a build without the endpoint, gives an error here. Either
  // way there is no URL to look at, so the test is skipped with the reason.
  if (!err.empty()) GTEST_SKIP() << "no endpoint on ::1 here: " << err;
  const std::string url = e.url();
  // The brackets given in the option are in the URL again, as a URL needs them around an IPv6
  // host; without them the port could not be told from the address.
  EXPECT_EQ(url, "http://[::1]:" + std::to_string(PortOf(url)) + "/metrics");
  EXPECT_GT(PortOf(url), 0);
}

// ------------------------------------------------ the options

TEST(MetricsOptions, BothValuesOfEveryFlag) {
  struct Case {
    const char* args;
    const char* error;  // empty: accepted
    const char* listen;
    const char* file;
    double interval_s;
  };
  const Case cases[] = {
      {"", "", "", "", 15},
      {"--metrics 9225", "", "9225", "", 15},
      {"--metrics 0.0.0.0:0", "", "0.0.0.0:0", "", 15},
      {"--metrics-file /tmp/t.prom", "", "", "/tmp/t.prom", 15},
      {"--metrics 9225 --metrics-file t.prom --metrics-interval 0.1", "", "9225", "t.prom", 0.1},
      {"--metrics-file t.prom --metrics-interval 86400", "", "", "t.prom", 86400},
      {"--metrics 65536", "--metrics: '65536' is not HOST:PORT, :PORT or PORT (a port 0 to 65535)", "", "",
       15},
      // Out of range or no number: the project's words, as every option's.
      {"--metrics-interval 0.09", "--metrics-interval: '0.09' is not a number of seconds from 0.1 to 86400",
       "", "", 15},
      {"--metrics-interval 86400.5",
       "--metrics-interval: '86400.5' is not a number of seconds from 0.1 to 86400", "", "", 15},
      {"--metrics-interval 0", "--metrics-interval: '0' is not a number of seconds from 0.1 to 86400", "", "",
       15},
      {"--metrics-interval 15s", "--metrics-interval: '15s' is not a number of seconds from 0.1 to 86400", "",
       "", 15},
      {"--metrics-interval nan", "--metrics-interval: 'nan' is not a number of seconds from 0.1 to 86400", "",
       "", 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    // A new parser and new options for each case, so that a value set by one line cannot pass for
    // the default of the next.
    CLI::App app;
    metrics::Options o;
    metrics::AddOptions(&app, &o);
    std::string error;
    try {
      // false says that the text does not start with the program's name. Otherwise the first flag
      // would be taken for that name and dropped.
      app.parse(c.args, false);
    } catch (const CLI::ParseError& e) {
      error = e.what();
    }
    EXPECT_EQ(error, c.error);
    // After an error only the message is checked. The options may have been filled in part by
    // then, and a caller that stops on the error never looks at them.
    if (*c.error != '\0') continue;
    EXPECT_EQ(o.listen, c.listen);
    EXPECT_EQ(o.file, c.file);
    // An exact comparison is right here: 0.1 read from the command line and 0.1 in the table are
    // the same double, since both are the nearest one to the same decimal.
    EXPECT_EQ(o.interval_s, c.interval_s);
    // Either an endpoint or a file makes metrics asked for. With no flag at all it is false,
    // though the interval has its default of 15.
    EXPECT_EQ(o.asked(), *c.listen != '\0' || *c.file != '\0');
  }
}

// ------------------------------------------------ the text itself

// Nothing polled yet: build_info alone; the cap's gauge once something was
// not shown; every label value with its backslash, double quote and line
// end escaped, nothing else.
TEST(MetricsSeries, BuildInfoAloneAndLabelValuesEscaped) {
  metrics::Series s;
  s.build = metrics::ThisBuild("frame-tool monitor");
  EXPECT_EQ(s.build.version, T0225_PROJECT_VERSION);
  EXPECT_EQ(s.build.commit, T0225_COMMIT);
  EXPECT_EQ(s.build.target, T0225_TARGET);
  // Version and commit are kept apart for the labels, but put together they must give the text of
  // --version, so that a scraped series can be matched to a binary.
  EXPECT_EQ(s.build.version + " (" + s.build.commit + ")", T0225_VERSION) << "as --version names them";
  s.build.driver_path = "C:\\t0225\\lib\"x\".so";
  // The line end is escaped, while the carriage return and the tab go out as they are. The
  // exposition format has escapes for the backslash, the quote and the line end only, and a reader
  // would not undo others.
  s.build.driver_ident = "line one\nline two\r\ttab";
  s.build.driver_sha256 = "{}=,";
  const std::string info =
      "# HELP t0225_build_info The tool, its version, commit and target, and the driver it loaded: path, "
      "identification, SHA-256\n"
      "# TYPE t0225_build_info gauge\n"
      "t0225_build_info{tool=\"frame-tool monitor\",version=\"" T0225_PROJECT_VERSION
      "\",commit=\"" T0225_COMMIT "\",target=\"" T0225_TARGET
      "\",driver=\"C:\\\\t0225\\\\lib\\\"x\\\".so\",driver_ident=\"line one\\nline "
      "two\r\ttab\",driver_sha256=\"{}=,\"} "
      "1\n";
  ExpectText(metrics::Render(s), info);
  // Set without a single address in the series: the gauge appears as soon as it is above 0, so
  // that a cut is never silent.
  s.addresses_not_shown = 3;
  ExpectText(metrics::Render(s),
             info +
                 "# HELP t0225_addresses_not_shown Polled addresses beyond the cap on series, "
                 "counted in no series of their own\n"
                 "# TYPE t0225_addresses_not_shown gauge\n"
                 "t0225_addresses_not_shown 3\n");
  // Back to 0 with nothing polled, the family disappears again. Once there are addresses it is
  // written even as 0, as the whole expositions above show.
  s.addresses_not_shown = 0;
  // Whether the gauge exists is kept apart from its value, because 0 is a real value for the
  // monitor, while host-sim's exposition has no such family.
  s.has_polls_waiting = true;
  s.polls_waiting = 1;
  ExpectText(metrics::Render(s), info +
                                     "# HELP t0225_polls_waiting 1 while a poll waits for its reply\n"
                                     "# TYPE t0225_polls_waiting gauge\n"
                                     "t0225_polls_waiting 1\n");
}

// Alarm points evaluated normal are 0, not absent: the family is there as
// soon as one point of one address was evaluated, whatever its state.
TEST(MetricsSeries, AlarmsEvaluatedNormalAreZero) {
  metrics::Series s;
  s.addresses[0x2001].alarm[0] = 0;
  s.addresses[0x2001].alarm[1] = 0;
  s.addresses[0x2001].alarm[2] = 0;
  // Each address is written with the points it has, so 0x2002 gets one line where 0x2001 gets
  // three.
  s.addresses[0x2002].alarm[1] = 0;  // one point evaluated, the others not yet
  const std::string text = metrics::Render(s);
  // The alarm family is cut out between its own HELP line and that of the family after it, so the
  // comparison depends on the order in which families are written. A family added between the two
  // would have to be considered here.
  const std::size_t from = text.find("# HELP t0225_alarm ");
  ASSERT_NE(from, std::string::npos) << text;
  ExpectText(
      text.substr(from, text.find("# HELP t0225_addresses_not_shown") - from),
      "# HELP t0225_alarm An alarm point as the driver evaluated it: 1 in alarm, 0 normal; absent before "
      "the first evaluation\n"
      "# TYPE t0225_alarm gauge\n"
      "t0225_alarm{address=\"0x2001\",point=\"upper_a\"} 0\n"
      "t0225_alarm{address=\"0x2001\",point=\"upper_b\"} 0\n"
      "t0225_alarm{address=\"0x2001\",point=\"lower\"} 0\n"
      "t0225_alarm{address=\"0x2002\",point=\"upper_b\"} 0\n");
}

// The snapshot the endpoint and the file serve is made afresh from the
// events handed over once kRefresh has passed since the last.
TEST_F(MonitorMetricsTest, SnapshotMadeAfreshOnceDue) {
  // Built by hand and not through Start(), whose interval of a day would keep the refreshed
  // snapshot from ever reaching the file during the test.
  analyzer_ = std::make_unique<monitor::Analyzer>(driver_, monitor::MonitorOptions{});
  metrics_ =
      std::make_unique<metrics::MonitorMetrics>("frame-tool replay", driver_, std::vector<std::string>{});
  metrics::Options o;
  o.file = file();
  o.interval_s = 0.1;
  ASSERT_EQ(metrics_->Start(o, kStartUnixUs), "");
  Feed(0, Channel::kBus, kPoll1);  // held for a LF: not shown yet
  // Real time has to pass here: the age of a snapshot goes by the clock and not by the capture's
  // timestamps, which move on by only 10 ms in this test. The extra 20 ms keep the test away from
  // the exact moment.
  std::this_thread::sleep_for(metrics::kRefresh + std::chrono::milliseconds(20));
  Advance(10 * kMs);  // the poll shown, and the snapshot due
  const std::string text = Text();
  ASSERT_EQ(Sample(text, "t0225_polls_total{address=\"0x2001\"}"), "1");
  // The snapshot is made when the events are taken, and the file gets it at its next write, within
  // 0.1 s, so the test waits. The file must then equal the text in full, not just contain the
  // poll.
  EXPECT_TRUE(Eventually([&] { return ReadFile(file()) == text; })) << ReadFile(file());
  EXPECT_EQ(metrics_->Finish(*analyzer_), "");
}

TEST(HostSimMetricsSnapshot, MadeAfreshOnceDue) {
  host::Driver driver;
  ASSERT_EQ(driver.Load(T0225_DRIVER), "");
  TempDir dir;
  metrics::HostSimMetrics m(driver);
  metrics::Options o;
  o.file = dir.path() + "/t0225.prom";
  o.interval_s = 0.1;
  ASSERT_EQ(m.Start(o), "");
  host_sim::Sample s;
  // The address is left at its initial value, so the polls are counted under 0x0000, which is an
  // address word like any other and not a mark for none.
  s.outcome.result = driver::REPLY_TIMEOUT;
  m.Add(s);
  std::this_thread::sleep_for(metrics::kRefresh + std::chrono::milliseconds(20));
  // The second cycle comes when the snapshot is due, so the one made from it has both polls. This
  // is the 2 that is expected here and in the file.
  m.Add(s);
  const std::string text = m.Text();
  ASSERT_EQ(Sample(text, "t0225_polls_total{address=\"0x0000\"}"), "2");
  EXPECT_TRUE(Eventually([&] { return ReadFile(o.file) == text; })) << ReadFile(o.file);
  EXPECT_EQ(m.Finish(), "");
}

// Other devices' words past the cap of 32: each of the first on its own, the
// rest together under address="other", for each port.
TEST(MetricsSeries, OtherDevicesWordsPastTheCapWrittenTogether) {
  metrics::Series s;
  s.lines.resize(1);
  s.lines[0].port = "rx";
  // 34 words from 0x3000 to 0x3021. The first 32, up to 0x301F, get entries of their own; 0x3020
  // and 0x3021 come too late and are counted in the rest.
  for (long a = 0x3000; a < 0x3000 + 34; ++a) s.lines[0].foreign.Add(a);
  s.lines[0].foreign.Add(0x3000);
  // Seen before, but never given an entry, so it goes into the rest again: other counts frames,
  // not words, and ends at 3 for two different words. 0x3000 has its entry and rises to 2.
  s.lines[0].foreign.Add(0x3021);
  const std::string text = metrics::Render(s);
  // The needle ends within the address, so it matches the lines of single words only; the line for
  // the others together is left out of the 32.
  EXPECT_EQ(Count(text, "\nt0225_foreign_frames_total{port=\"rx\",address=\"0x30"), 32u) << text;
  EXPECT_EQ(Sample(text, "t0225_foreign_frames_total{port=\"rx\",address=\"0x3000\"}"), "2");
  EXPECT_EQ(Sample(text, "t0225_foreign_frames_total{port=\"rx\",address=\"0x301F\"}"), "1");
  EXPECT_EQ(Sample(text, "t0225_foreign_frames_total{port=\"rx\",address=\"0x3020\"}"), "<absent>");
  EXPECT_EQ(Sample(text, "t0225_foreign_frames_total{port=\"rx\",address=\"other\"}"), "3");
}

}  // namespace
