// SPDX-License-Identifier: MIT
// host-sim: the acquisition host on a desk. Loads the driver with dlopen,
// finds CMDSend_0225 and DataAnalyse_0225 by name, and polls a device on a
// serial line (or the emulated sensor on a pseudo-terminal) cycle by cycle.
//
// main: the command line parsed and checked, then the run set up (chart
// file, driver, standard output, emulator, port, capture), the cycles run,
// and the run finished (summary, chart, exit code).
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/common/cli.h"
#include "tools/common/exit_codes.h"
#include "tools/common/fields.h"
#include "tools/common/line.h"
#include "tools/common/numbers.h"
#include "tools/common/options.h"
#include "tools/common/output.h"
#include "tools/common/signals.h"
#include "tools/common/text.h"
#include "tools/host_sim/chart.h"
#include "tools/host_sim/emulator.h"
#include "tools/host_sim/host.h"
#include "tools/host_sim/host_sim_metrics.h"
#include "tools/host_sim/report.h"
#include "tools/host_sim/schedule.h"
#include "tools/metrics/options.h"

namespace {

constexpr char kProgram[] = "host-sim";

constexpr char kExitCodes[] =
    "Exit codes: 0 every poll brought an accepted reading; 1 some poll brought none (a timeout, a rejected "
    "or incomplete reply, status 1, a reply without the temperature, the poll's own echo, a poll cut short "
    "by a stop or the lost line), the summary says which; 2 usage error; 3 run-time failure (port, driver, "
    "standard output, chart or capture file, line lost, emulator gone).";

// One line a paragraph: the help wraps them at its width.
std::string Footer() {
  return "Alarm points: " + host_sim::AlarmPointList(&driver::AlarmPointName::key, ", ") +
         ", in any case (also " + host_sim::AlarmPointList(&driver::AlarmPointName::record, ", ") +
         ", 0, 1, 2).\n" + kExitCodes;
}

[[noreturn]] void Fail(const std::string& msg) {
  std::fprintf(stderr, "%s: %s\n", kProgram, msg.c_str());
  std::exit(tools::kExitRuntime);
}
[[noreturn]] void Usage(const std::string& msg) { tools::UsageError(kProgram, msg); }

// "P=V" for an alarm point.
void PointValue(const char* option, const std::string& text, float* out_by_point[3]) {
  const std::size_t eq = text.find('=');
  double v = 0;
  const int p = eq == std::string::npos ? -1 : host_sim::AlarmPointOf(text.substr(0, eq));
  if (p < 0 || !tools::ParseNumber(text.substr(eq + 1), &v) || std::fabs(v) > 1e6) {
    Usage(std::string(option) + ": '" + tools::Escape(text) + "' is not P=V with P " +
          host_sim::AlarmPointList(&driver::AlarmPointName::key, " or ") + " and V a number of degrees");
  }
  *out_by_point[p] = static_cast<float>(v);
}

// What the command line asks for, checked.
struct Request {
  host_sim::Options o;
  tools::LineSettings line;
  std::string driver_path, port, sensor_program = host::ProgramDir() + "/sensor-sim", svg_path, record_path;
  bool simulate = false;
  long long cycles = 0;
  double interval_s = 1;
  tools::OutputFormat format = tools::OutputFormat::kJsonl;
  // The emulator's: passed on to sensor-sim.
  tools::SensorOptions sensor;
  std::optional<unsigned> sim_baud;
  std::vector<std::string> sim_args;
  metrics::Options metrics;
};

// The options' texts that are checked once the whole line is parsed, where
// one depends on another.
struct Given {
  bool discard_echo = false, trace = false, reconnect = false, port = false, sim_baud = false;
  std::vector<std::uint16_t> addresses;
  long long device_no = 1, data_bits = 8, stop_bits = 1;
  std::string interval = "1", parity = "none";
  std::vector<std::string> limits, hystereses, disables;
  std::optional<tools::OutputFormat> format;
  unsigned sim_baud_value = 0;
};

// The line and how it is polled: port or emulator, devices, cycles, output.
void AddRunOptions(CLI::App& app, Request* r, Given* g, CLI::Option** port_option) {
  tools::AddDriver(&app, &r->driver_path);
  *port_option = app.add_option("-p,--port", r->port,
                                "The serial line: a device such as /dev/ttyUSB0, or a "
                                "pseudo-terminal; opened exclusively")
                     ->type_name("PATH");
  app.add_flag("--simulate", r->simulate,
               "Start the sensor emulator on a pseudo-terminal and poll it (the default "
               "without --port)");
  app.add_flag("--reconnect", g->reconnect,
               "On a lost line keep the cycles going, each a timeout, and reopen --port "
               "once a second until it is back (default: end the run, exit 3)");
  tools::AddAddresses(&app, &g->addresses,
                      "Device address word in hex, 0 to FFFF (default 2001); repeat for several "
                      "devices on one bus, polled in turn");
  tools::AddInteger(&app, "--device-no", INT32_MIN, INT32_MAX, &g->device_no,
                    "device_no of the first device; the next ones count on (default 1)");
  tools::AddCount(&app, &r->cycles, "Cycles to run (default 0: until interrupted)");
  app.add_option("-i,--interval", g->interval,
                 "Seconds from one cycle's start to the next (default 1; 0: back to back); a cycle "
                 "that overruns is followed by the next after the guard time, the slots it missed "
                 "skipped, not made up")
      ->type_name("S");
  tools::AddWaitTick(&app, &r->o.wait_tick, "");
  app.add_flag("--discard-echo", g->discard_echo,
               "Drop the copy of our own request that some RS-485 adapters send "
               "back before the reply");
  tools::AddFormat(&app, &g->format);
  app.add_flag("--trace", g->trace,
               "Every write and read of the line, escaped, and the driver's lines, each with its time, "
               "in the order they happened, on standard error");
  app.add_option("--svg", r->svg_path,
                 "Write a chart of the run to this file at the end (checked at the start)")
      ->type_name("FILE");
  app.add_option("--record", r->record_path,
                 "Write both directions of the line with their times to this capture "
                 "file, for frame-tool replay and sensor-sim --replay")
      ->type_name("FILE");
  metrics::AddOptions(&app, &r->metrics);
  tools::AddBaud(&app, "-b,--baud", &r->line.baud, false, "Initial line speed (default 9600)");
  tools::AddInteger(&app, "--data-bits", 5, 8, &g->data_bits, "Initial data bits, 5 to 8 (default 8)");
  tools::AddInteger(&app, "--stop-bits", 1, 2, &g->stop_bits, "Initial stop bits, 1 or 2 (default 1)");
  app.add_option("--parity", g->parity, "Initial parity: none, odd or even (default none)")
      ->type_name("PARITY");
}

void AddAlarmOptions(CLI::App& app, Given* g) {
  app.add_option("--limit", g->limits,
                 std::string("P=V: limit of alarm point P in degrees, ") + driver::kAlarmPointNames[0].key +
                     " (default 30), " + driver::kAlarmPointNames[1].key + " (default 40), " +
                     driver::kAlarmPointNames[2].key + " (default 10)")
      ->type_name("P=V")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  app.add_option("--hysteresis", g->hystereses,
                 "P=V: hysteresis of point P, added to the limit to clear (default 0)")
      ->type_name("P=V")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  app.add_option("--disable", g->disables, "P: disable alarm point P")
      ->type_name("P")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

void AddEmulatorOptions(CLI::App& app, Request* r, Given* g) {
  const std::string sim = "Emulator (--simulate)";
  app.add_option("--sensor-sim", r->sensor_program,
                 "The sensor emulator program (default: sensor-sim beside this "
                 "program)")
      ->type_name("FILE")
      ->group(sim);
  tools::AddSensorOptions(&app, &r->sensor, sim);
  tools::AddBaud(&app, "--sim-baud", &g->sim_baud_value, true,
                 "Pace the emulated line at this baud rate (default: --baud; 0: "
                 "no pacing)")
      ->group(sim);
  app.add_option("--sim-arg", r->sim_args, "One more argument for the emulator, as --sim-arg=--split-pause=5")
      ->type_name("ARG")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->group(sim);
}

// The devices on the bus, device_no counting on from the first.
void SetDevices(const Given& g, host_sim::Options* o) {
  std::vector<std::uint16_t> addresses = g.addresses;
  if (addresses.empty()) addresses.push_back(0x2001);
  for (const std::uint16_t a : addresses) {
    host_sim::DeviceSetup d;
    d.address = a;
    const long long no = g.device_no + static_cast<long long>(o->devices.size());
    if (no > INT32_MAX)
      Usage("--device-no: " + std::to_string(g.device_no) + " leaves no room for " +
            std::to_string(addresses.size()) + " devices");
    d.device_no = static_cast<std::int32_t>(no);
    o->devices.push_back(d);
  }
}

void SetAlarms(const Given& g, host_sim::Options* o) {
  o->alarms[0].limit = 30;
  o->alarms[1].limit = 40;
  o->alarms[2].limit = 10;
  float* limit_of[3] = {&o->alarms[0].limit, &o->alarms[1].limit, &o->alarms[2].limit};
  float* hyst_of[3] = {&o->alarms[0].hysteresis, &o->alarms[1].hysteresis, &o->alarms[2].hysteresis};
  for (const std::string& l : g.limits) PointValue("--limit", l, limit_of);
  for (const std::string& h : g.hystereses) PointValue("--hysteresis", h, hyst_of);
  for (const std::string& d : g.disables) {
    const int p = host_sim::AlarmPointOf(d);
    if (p < 0) {
      Usage("--disable: '" + tools::Escape(d) + "' is not a point " +
            host_sim::AlarmPointList(&driver::AlarmPointName::key, " or "));
    }
    o->alarms[p].disabled = true;
  }
}

void SetLine(const Given& g, tools::LineSettings* line) {
  line->data_bits = static_cast<int>(g.data_bits);
  line->stop_bits = static_cast<int>(g.stop_bits);
  if (g.parity == "none") {
    line->parity = tools::Parity::kNone;
  } else if (g.parity == "odd") {
    line->parity = tools::Parity::kOdd;
  } else if (g.parity == "even") {
    line->parity = tools::Parity::kEven;
  } else {
    Usage("--parity: '" + tools::Escape(g.parity) + "' is not none, odd or even");
  }
}

Request Parse(int argc, char** argv) {
  CLI::App app{
      "The acquisition host on a desk: loads the driver with dlopen and polls a device on a serial line, "
      "or the emulated sensor on a pseudo-terminal (--simulate, the default without --port)."};
  tools::OneCommandConventions(app, kProgram, Footer());
  Request r;
  Given g;
  CLI::Option* port_option = nullptr;
  AddRunOptions(app, &r, &g, &port_option);
  AddAlarmOptions(app, &g);
  AddEmulatorOptions(app, &r, &g);
  tools::ParseCommandLine(app, argc, argv, kProgram);
  if (app.count("--sim-baud") > 0) r.sim_baud = g.sim_baud_value;

  SetDevices(g, &r.o);
  SetAlarms(g, &r.o);
  SetLine(g, &r.line);
  if (!tools::ParseNumber(g.interval, &r.interval_s) || r.interval_s < 0 || r.interval_s > 86400) {
    Usage("--interval: '" + tools::Escape(g.interval) + "' is not a number of seconds from 0 to 86400");
  }
  r.o.discard_echo = g.discard_echo;
  r.o.trace = g.trace;
  r.o.reconnect = g.reconnect;
  r.format = tools::FormatFor(g.format, ::isatty(STDOUT_FILENO) != 0);

  if (port_option->count() > 0 && r.port.empty())
    Usage("--port: an empty path; leave --port out to poll the emulator");
  if (!r.port.empty() && r.simulate) Usage("--port and --simulate exclude each other");
  r.simulate = r.port.empty();
  if (!r.simulate && (!r.sensor.given.empty() || r.sim_baud || !r.sim_args.empty())) {
    Usage("the emulator's options need --simulate, not --port");
  }
  if (r.simulate && g.reconnect)
    Usage("--reconnect needs --port: the emulator's terminal does not come back");
  return r;
}

// What a run holds while it goes.
struct Setup {
  std::ofstream svg;
  host::Driver driver;
  std::FILE* out = nullptr;  // the cycles, on what standard output was
  host::Console console;
  host_sim::Emulator emulator;
  tools::Port port;
  tools::RunClock clock;
  tools::CaptureWriter record;
  std::unique_ptr<metrics::HostSimMetrics> metrics;  // --metrics, --metrics-file
  tools::OutputCheck output;                         // standard output, the cycles' lines
};

// Everything a run needs, before the first poll; a failure ends host-sim
// with exit 3.
void SetUp(Request* r, Setup* s) {
  const std::string load_error = s->driver.Load(r->driver_path);
  if (!load_error.empty()) Fail(load_error);

  // Standard output carries the cycles alone: the driver's console
  // messages, which it prints on standard output, go to standard error.
  const std::string console_error = s->console.Capture(kProgram, &s->out);
  if (!console_error.empty()) Fail("cannot set up standard output: " + console_error);
  s->driver.RelayTo(&s->console);
  r->o.clock = &s->clock;
  // --trace: the driver's lines with their times, among the frames' lines.
  if (r->o.trace) s->console.StampWith([s] { return host_sim::TraceStamp(s->clock); });

  tools::CatchStopSignals();
  if (r->simulate) {
    std::vector<std::string> args;
    for (const host_sim::DeviceSetup& d : r->o.devices)
      args.push_back("--address=" + tools::AddressText(d.address));
    args.push_back("--baud=" + std::to_string(r->sim_baud ? *r->sim_baud : r->line.baud));
    args.insert(args.end(), r->sensor.given.begin(), r->sensor.given.end());
    args.insert(args.end(), r->sim_args.begin(), r->sim_args.end());
    const std::string err = s->emulator.Start(r->sensor_program, args);
    if (!err.empty()) Fail(err);
    r->port = s->emulator.path();
  }

  std::string err = s->port.Open(r->port);
  if (err.empty()) {
    err = tools::ApplyLine(s->port.fd(), r->line);
    if (!err.empty()) err = r->port + ": " + err;
  }
  if (!err.empty()) {
    s->port.Close();
    Fail(err);
  }

  // The output files once the line is open, so that a port that fails
  // leaves none behind; each removed again when a later one fails.
  if (!r->record_path.empty()) {
    err = s->record.Open(r->record_path, s->clock.start_unix_us(), r->o.wait_tick,
                         std::string(kProgram) + " " + r->port + " at " + tools::Describe(r->line),
                         s->driver.Describe());
    if (!err.empty()) {
      s->record.Discard();
      s->port.Close();
      Fail("--record " + err);
    }
    r->o.record = &s->record;
  }
  // The chart's file, checked before the first poll: a run is not wasted
  // on a path that cannot be written.
  if (!r->svg_path.empty()) {
    s->svg.open(r->svg_path, std::ios::trunc);
    if (!s->svg) {
      err = "--svg: cannot write " + r->svg_path + ": " + std::strerror(errno);
      s->record.Discard();
      s->port.Close();
      Fail(err);
    }
  }

  s->metrics = std::make_unique<metrics::HostSimMetrics>(s->driver);
  err = s->metrics->Start(r->metrics);
  if (!err.empty()) {
    s->record.Discard();
    if (s->svg.is_open()) {
      s->svg.close();
      tools::RemoveIfRegular(r->svg_path);
    }
    s->port.Close();
    Fail(err);
  }
  if (!s->metrics->url().empty())
    std::fprintf(stderr, "%s: metrics on %s\n", kProgram, s->metrics->url().c_str());
  // Said once everything is set up: a run that fails to start names only
  // its failure.
  if (r->simulate) std::fprintf(stderr, "%s: polling the emulated sensor on %s\n", kProgram, r->port.c_str());
}

// What the cycles brought.
struct Ran {
  host_sim::Stats stats;
  std::vector<host_sim::Sample> samples;  // with --svg
  std::string lost;                       // why the line was lost, if it was
  double seconds = 0;                     // from the first cycle's start to the run's end
};

// The cycles run on a schedule of one cycle every --interval. A cycle that
// overran its slot is followed by the next at once (each poll keeps the
// guard time before it) and the schedule goes on from there: missed slots
// are skipped, never made up with a burst of polls, which would take the
// slots of the other devices on the bus.
Ran RunCycles(const Request& r, Setup* s) {
  host_sim::Host h(s->driver, r.o, &s->port, r.port, r.line);
  host_sim::Publisher publisher(s->out, r.format, &s->output);
  Ran ran;
  const auto period =
      std::chrono::duration_cast<tools::Clock::duration>(std::chrono::duration<double>(r.interval_s));
  const auto run_start = tools::Clock::now();
  auto due = run_start;
  bool output_gone = false;
  for (long cycle = 1; ran.lost.empty() && !output_gone && (r.cycles == 0 || cycle <= r.cycles); ++cycle) {
    while (!tools::StopRequested() && tools::Clock::now() < due) tools::WaitUntil(nullptr, 0, due);
    if (tools::StopRequested()) break;
    const auto cycle_start = tools::Clock::now();
    bool ended = true;  // every device's poll of this cycle ended
    for (std::size_t i = 0; i < r.o.devices.size() && ended; ++i) {
      const host_sim::Cycle c = h.Poll(i, cycle, run_start);
      ended = c.end == host_sim::CycleEnd::kDone;
      if (c.end == host_sim::CycleEnd::kLineLost) {
        ran.lost = r.port + ": " + c.lost;
        if (r.simulate) {
          const std::string gone = s->emulator.Ended(std::chrono::seconds(1));
          if (!gone.empty()) ran.lost += "; " + gone;
        }
        // The poll that was out when the line went is counted, unanswered,
        // in the summary and the metrics alike.
        if (c.sent) {
          ran.stats.AddCutByLostLine();
          s->metrics->AddCutShort(r.o.devices[i].address);
        }
      }
      // A poll that went out and was cut short by a stop has no verdict to
      // publish, but it went unanswered.
      if (c.end == host_sim::CycleEnd::kStopped && c.sent) {
        ran.stats.AddCutShort();
        s->metrics->AddCutShort(r.o.devices[i].address);
      }
      if (!ended) break;
      ran.stats.Add(c.sample);
      s->metrics->Add(c.sample);
      if (!r.svg_path.empty()) ran.samples.push_back(c.sample);
      if (!publisher.Publish(c.sample)) {
        output_gone = true;
        ended = false;
      }
    }
    if (ended) ran.stats.AddCycle(tools::Millis(tools::Clock::now() - cycle_start));
    due = host_sim::NextDue(due, period, tools::Clock::now());
    if (tools::StopRequested()) break;
  }
  publisher.Finish();
  s->port.Close();
  ran.seconds = std::chrono::duration<double>(tools::Clock::now() - run_start).count();
  return ran;
}

// The chart written; exit 3 when it cannot be, with the reason.
int WriteChart(const Request& r, Setup* s, const Ran& ran, int rc) {
  errno = 0;
  s->svg << host_sim::Chart(ran.samples, r.o);
  s->svg.close();
  if (!s->svg) {
    const int e = errno;
    std::fprintf(stderr, "%s: --svg: cannot write %s: %s\n", kProgram, r.svg_path.c_str(),
                 e != 0 ? std::strerror(e) : "the write failed");
    return tools::kExitRuntime;
  }
  std::fprintf(stderr, "%s: chart written to %s\n", kProgram, r.svg_path.c_str());
  return rc;
}

// The summary, the capture's end and the chart; the exit code: 3 for a
// run-time failure (the line, standard output, the capture, the chart),
// else 1 when some poll brought no reading, else 0.
int Finish(const Request& r, Setup* s, const Ran& ran) {
  if (!ran.lost.empty()) std::fprintf(stderr, "%s: line lost: %s\n", kProgram, ran.lost.c_str());
  s->console.Relay();
  s->output.Close(s->out);
  std::fputs(host_sim::Summary(ran.stats, ran.seconds).c_str(), stderr);
  std::fprintf(stderr, "%s: driver %s\n", kProgram, s->driver.Describe().c_str());
  const std::string record_err = s->record.End(s->clock.Now());
  const std::string metrics_err = s->metrics->Finish();

  int rc = !ran.lost.empty()               ? tools::kExitRuntime
           : ran.stats.without_reading > 0 ? tools::kExitFailed
                                           : tools::kExitOk;
  rc = s->output.Exit(kProgram, rc);
  if (!record_err.empty()) {
    std::fprintf(stderr, "%s: --record %s\n", kProgram, record_err.c_str());
    rc = tools::kExitRuntime;
  }
  if (!metrics_err.empty()) {
    std::fprintf(stderr, "%s: %s\n", kProgram, metrics_err.c_str());
    rc = tools::kExitRuntime;
  }
  if (!r.svg_path.empty()) rc = WriteChart(r, s, ran, rc);
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  // A reader that goes away (host-sim | head) ends the run like a stop, with
  // the line's settings put back.
  tools::IgnoreBrokenPipe();
  Request request = Parse(argc, argv);
  Setup setup;
  SetUp(&request, &setup);
  const Ran ran = RunCycles(request, &setup);
  return Finish(request, &setup, ran);
}
