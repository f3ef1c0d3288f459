// SPDX-License-Identifier: MIT
// The figures for Prometheus without a line: the histogram's buckets read
// from the monitor's bins, the text's labels, what is absent until known,
// the cap on other devices' address words, and --metrics's HOST:PORT.
#include <gtest/gtest.h>

#include <string>

#include "tools/metrics/exporter.h"
#include "tools/metrics/series.h"
#include "tools/monitor/stats.h"

namespace {

TEST(MetricsSeries, BucketsCountTheTimesBelowEachBoundToTheMicrosecond) {
  // Around a bound in each tier of bins: 100 us, 1 ms and 100 ms wide.
  for (const std::int64_t bound : {std::int64_t{5000}, std::int64_t{1200000}, std::int64_t{30000000}}) {
    SCOPED_TRACE(bound);
    monitor::ResponseTimes t;
    t.Add(bound - 1);
    t.Add(bound);
    t.Add(bound + 1);
    t.Add(0);
    // Strictly below: 0 and bound - 1 count, the bound itself does not. With 5000 the times are
    // 4999, 5000, 5001 and 0, which gives 2.
    EXPECT_EQ(t.CountBelow(bound), 2);
    // 100000 us is the widest bin, so from here all four times are below whichever tier the bound
    // lies in.
    EXPECT_EQ(t.CountBelow(bound + 100000), 4);
    EXPECT_EQ(t.sum_us(), 3 * bound);
  }
  monitor::ResponseTimes t;
  t.Add(500000000);  // past the last bin
  // The time is 500 s, yet it counts as below 400 s: a time past the range is put in the last bin,
  // not lost, so the count still includes it.
  EXPECT_EQ(t.CountBelow(400000000), 1) << "the last bin holds what lies beyond it";
  EXPECT_EQ(t.CountBelow(400000001), 1);
  EXPECT_EQ(metrics::ResponseOf(monitor::ResponseTimes{}).count, 0);
}

TEST(MetricsSeries, HistogramBucketsAreCumulativeAndEndInTheCount) {
  monitor::ResponseTimes t;
  for (const std::int64_t us : {1500, 9000, 15000, 15000, 1300000}) t.Add(us);
  const metrics::Response r = metrics::ResponseOf(t);
  // Each entry includes those before it: 1500 is in from the first bucket, 9000 joins at the
  // third, both 15000s at the fourth and 1300000 at the eleventh.
  const long expected[metrics::kBuckets] = {1, 1, 2, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5};
  for (std::size_t i = 0; i < metrics::kBuckets; ++i)
    EXPECT_EQ(r.below[i], expected[i]) << metrics::kBucketUs[i];
  EXPECT_EQ(r.count, 5);
  EXPECT_EQ(r.sum_us, 1340500);
  metrics::Series s;
  s.addresses[0x2001].response = r;
  const std::string text = metrics::Render(s);
  EXPECT_NE(text.find("t0225_response_time_seconds_bucket{address=\"0x2001\",le=\"0.02\"} 4\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("t0225_response_time_seconds_bucket{address=\"0x2001\",le=\"+Inf\"} 5\n"),
            std::string::npos);
  // The sum is kept in microseconds and written in seconds: 1340500 becomes 1.3405.
  EXPECT_NE(text.find("t0225_response_time_seconds_sum{address=\"0x2001\"} 1.3405\n"), std::string::npos);
}

TEST(MetricsSeries, ReadingAndAlarmsAbsentUntilKnown) {
  metrics::Series s;
  metrics::AddressSeries& a = s.addresses[0x2001];
  // A count of polls alone makes the address known without giving it a reading or an alarm state.
  a.polls = 3;
  std::string text = metrics::Render(s);
  for (const char* name : {"t0225_temperature_celsius", "t0225_sensor_status",
                           "t0225_reading_timestamp_seconds", "t0225_alarm"}) {
    EXPECT_EQ(text.find(name), std::string::npos) << name << " before it is known:\n" << text;
  }
  a.has_temperature = true;
  // A float holds about 23.7399998 here; the text must show 23.74, not the digits that widening to
  // double brings out.
  a.temperature = 23.74f;
  // An alarm evaluated as off is 0 and gets its own line, unlike one not yet evaluated. Index 1 is
  // left untouched, so upper_b must have no line at all.
  a.alarm[2] = 0;
  a.alarm[0] = 1;
  text = metrics::Render(s);
  EXPECT_NE(text.find("t0225_temperature_celsius{address=\"0x2001\"} 23.74\n"), std::string::npos) << text;
  EXPECT_NE(text.find("t0225_alarm{address=\"0x2001\",point=\"upper_a\"} 1\n"), std::string::npos);
  EXPECT_NE(text.find("t0225_alarm{address=\"0x2001\",point=\"lower\"} 0\n"), std::string::npos);
  EXPECT_EQ(text.find("point=\"upper_b\""), std::string::npos) << "upper_b not yet evaluated";
}

TEST(MetricsSeries, LabelValuesEscaped) {
  // A backslash, a quote and a newline each become two characters; a raw quote would end the label
  // early and a raw newline would split the sample's line.
  EXPECT_EQ(metrics::LabelValue("a\\b\"c\nd"), "a\\\\b\\\"c\\nd");
  metrics::Series s;
  s.build.driver_path = "/tmp/x\"y\n.so";
  EXPECT_NE(metrics::Render(s).find("driver=\"/tmp/x\\\"y\\n.so\""), std::string::npos);
}

TEST(MetricsSeries, OtherDevicesWordsCappedTheRestTogether) {
  metrics::ForeignAddresses f;
  // Words 0 to 499 come round twice. Those that got a place in the first round are still counted
  // in the second, while the others go to the rest both times.
  for (long a = 0; a < 1000; ++a) f.Add(a % 500);
  EXPECT_EQ(f.counted().size(), metrics::kMaxForeignAddresses);
  long counted = 0;
  for (const auto& [a, n] : f.counted()) counted += n;
  EXPECT_EQ(counted, 2 * static_cast<long>(metrics::kMaxForeignAddresses))
      << "the first words, each seen twice";
  // Nothing is dropped: the counted words and the rest add up to all 1000 calls.
  EXPECT_EQ(counted + f.rest(), 1000);
}

TEST(MetricsExporter, ListenAddresses) {
  struct Case {
    const char* text;
    bool ok;
    const char* host;
    int port;
  };
  // A port without a host means loopback, 0 and 65535 are the accepted ends of the range, and an
  // IPv6 host needs brackets because its own colons would hide where the port starts.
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
    // Starting at -1 shows that the port was really written, even in the row that expects 0.
    int port = -1;
    ASSERT_EQ(metrics::ParseListen(c.text, &host, &port), c.ok);
    // For refused text only the return value is checked; the host and port in those rows are
    // fillers.
    if (!c.ok) continue;
    EXPECT_EQ(host, c.host);
    EXPECT_EQ(port, c.port);
  }
}

}  // namespace
