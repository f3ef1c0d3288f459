// host-sim: the acquisition host on a desk. Loads the driver with dlopen,
// finds CMDSend_0225 and DataAnalyse_0225 by name, and polls a device on a
// serial line (or the emulated sensor on a pseudo-terminal) cycle by cycle.
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tools/common/cli.h"
#include "tools/common/exit_codes.h"
#include "tools/common/fields.h"
#include "tools/common/line.h"
#include "tools/common/numbers.h"
#include "tools/common/signals.h"
#include "tools/common/text.h"
#include "tools/host_sim/chart.h"
#include "tools/host_sim/host.h"
#include "tools/host_sim/report.h"

namespace {

constexpr char kProgram[] = "host-sim";

// How long the emulator may take to publish its pseudo-terminal.
constexpr auto kSensorStartLimit = std::chrono::seconds(20);

constexpr char kFooter[] =
    "Alarm points: upper_a, upper_b, lower, in any case (also UPPER_ALARM_A, UPPER_ALARM_B, LOWER_ALARM, 0, 1, 2).\n"
    "Exit codes: 0 every cycle brought an accepted reading; 1 some cycle brought none (timeout, rejected reply,\n"
    "status 1); 2 usage error; 3 run-time failure (port, driver, chart or capture file, line lost, emulator gone).";

[[noreturn]] void Fail(const std::string& msg) {
  std::fprintf(stderr, "%s: %s\n", kProgram, msg.c_str());
  std::exit(tools::kExitRuntime);
}
[[noreturn]] void Usage(const std::string& msg) { tools::UsageError(kProgram, msg); }

// "P=V" for an alarm point.
void PointValue(const char* option, const std::string& text, float* out_by_point[3]) {
  const std::size_t eq = text.find('=');
  double v = 0;
  const int p = eq == std::string::npos ? -1 : host::AlarmPointOf(text.substr(0, eq));
  if (p < 0 || !tools::ParseNumber(text.substr(eq + 1), &v) || std::fabs(v) > 1e6) {
    Usage(std::string(option) + ": '" + tools::Escape(text) + "' is not P=V with P upper_a, upper_b or lower and V " +
          "a number of degrees");
  }
  *out_by_point[p] = static_cast<float>(v);
}

long long Decimal(const char* option, const std::string& text, long long min, long long max, const char* what) {
  long long v = 0;
  if (!tools::ParseDecimal(text, min, max, &v)) Usage(std::string(option) + ": '" + tools::Escape(text) + "' is not " + what);
  return v;
}

// The emulated sensor, a child of ours on a pseudo-terminal.
struct Emulator {
  pid_t pid = -1;
  std::string path;

  std::string Start(const std::string& program, const std::vector<std::string>& args) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return std::string("pipe: ") + std::strerror(errno);
    pid = ::fork();
    if (pid < 0) return std::string("fork: ") + std::strerror(errno);
    if (pid == 0) {
      // It must not outlive us, however we end.
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::dup2(out[1], STDOUT_FILENO);
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(program.c_str()));
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(program.c_str(), argv.data());
      std::fprintf(stderr, "%s: cannot run %s: %s\n", kProgram, program.c_str(), std::strerror(errno));
      ::_exit(127);
    }
    ::close(out[1]);
    // Its first line is the slave's path.
    const auto deadline = tools::Clock::now() + kSensorStartLimit;
    std::string line;
    while (line.find('\n') == std::string::npos && tools::Clock::now() < deadline && !tools::StopRequested()) {
      pollfd p{out[0], POLLIN, 0};
      if (tools::WaitUntil(&p, 1, deadline) <= 0) continue;
      char buf[256];
      const ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    if (line.find('\n') == std::string::npos) return "the sensor emulator " + program + " published no terminal";
    path = line.substr(0, line.find('\n'));
    return {};
  }

  // How the emulator ended, once it has, within limit: "" while it runs.
  std::string Ended(std::chrono::milliseconds limit) {
    if (pid <= 0) return {};
    const auto deadline = tools::Clock::now() + limit;
    int status = 0;
    pid_t r = 0;
    while ((r = ::waitpid(pid, &status, WNOHANG)) == 0 && tools::Clock::now() < deadline && !tools::StopRequested()) {
      tools::WaitUntil(nullptr, 0, tools::Clock::now() + std::chrono::milliseconds(10));
    }
    if (r != pid) return {};
    pid = -1;
    if (WIFSIGNALED(status)) return "the sensor emulator was killed by signal " + std::to_string(WTERMSIG(status));
    return "the sensor emulator ended with exit status " + std::to_string(WEXITSTATUS(status));
  }

  ~Emulator() {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    const auto deadline = tools::Clock::now() + std::chrono::seconds(5);
    while (::waitpid(pid, nullptr, WNOHANG) == 0) {
      if (tools::Clock::now() > deadline) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        break;
      }
      ::usleep(10000);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"The acquisition host on a desk: loads the driver with dlopen and polls a device on a serial line, "
               "or the emulated sensor on a pseudo-terminal (--simulate, the default without --port)."};
  app.name(kProgram);
  tools::Conventions(app, kProgram, std::string(tools::kNumbersHelp) + "\n" + kFooter);
  // A scalar option given twice: the last one counts, as users expect.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  std::string driver_path, port, sensor_program = host::ProgramDir() + "/sensor-sim";
  bool simulate = false, discard_echo = false, trace = false, reconnect = false;
  std::vector<std::string> addresses;
  std::string device_no = "1", count = "0", interval = "1", wait_tick, timeout;
  std::vector<std::string> limits, hystereses, disables;
  std::string format, svg_path;
  std::string baud = "9600", data_bits = "8", stop_bits = "1", parity = "none";
  std::string sim_baud;
  std::vector<std::string> sim_args;
  std::string temperature, profile, status, seed;
  std::vector<std::string> faults;

  app.add_option("--driver", driver_path, "The driver library (default: " + std::string(host::kDriverFile) +
                                              " beside this program, in ../lib, or in the build tree)")
      ->type_name("FILE");
  auto* port_option = app.add_option("-p,--port", port, "The serial line: a device such as /dev/ttyUSB0, or a "
                                                        "pseudo-terminal; opened exclusively")
                          ->type_name("PATH");
  app.add_flag("--simulate", simulate, "Start the sensor emulator on a pseudo-terminal and poll it (the default "
                                       "without --port)");
  app.add_flag("--reconnect", reconnect, "On a lost line keep the cycles going, each a timeout, and reopen --port "
                                         "once a second until it is back (default: end the run, exit 3)");
  app.add_option("-a,--address", addresses, "Device address word in hex, 0 to FFFF (default 2001); repeat for "
                                            "several devices on one bus, polled in turn")
      ->type_name("ADDR")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  app.add_option("--device-no", device_no, "device_no of the first device; the next ones count on (default 1)")
      ->type_name("N");
  app.add_option("-c,--count", count, "Cycles to run (default 0: until interrupted)")->type_name("N");
  app.add_option("-i,--interval", interval, "Seconds from one cycle's start to the next (default 1; 0: back to back)")
      ->type_name("S");
  app.add_option("--timeout", timeout, "Milliseconds without a reply before the driver declares a timeout, 6 to "
                                       "360000 (default 1200): six wait ticks of a sixth of it each")
      ->type_name("MS");
  app.add_option("--wait-tick", wait_tick, "Milliseconds of one wait tick, 1 to 60000; the driver declares a "
                                           "timeout at the sixth (default 200)")
      ->type_name("MS");
  app.add_option("--limit", limits, "P=V: limit of alarm point P in degrees, upper_a (default 30), upper_b "
                                    "(default 40), lower (default 10)")
      ->type_name("P=V")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  app.add_option("--hysteresis", hystereses, "P=V: hysteresis of point P, added to the limit to clear (default 0)")
      ->type_name("P=V")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  app.add_option("--disable", disables, "P: disable alarm point P")
      ->type_name("P")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  app.add_flag("--discard-echo", discard_echo, "Drop the copy of our own request that some RS-485 adapters send "
                                               "back before the reply");
  app.add_option("-f,--format", format, "table, csv or jsonl (default: table on a terminal, jsonl otherwise)")
      ->type_name("FORMAT");
  app.add_flag("--trace", trace, "Every frame sent and received, escaped, on standard error");
  app.add_option("--svg", svg_path, "Write a chart of the run to this file at the end (checked at the start)")
      ->type_name("FILE");
  std::string record_path;
  app.add_option("--record", record_path, "Write both directions of the line with their times to this capture "
                                          "file, for frame-tool replay and sensor-sim --replay")
      ->type_name("FILE");
  app.add_option("-b,--baud", baud, "Initial line speed (default 9600)")->type_name("BAUD");
  app.add_option("--data-bits", data_bits, "Initial data bits, 5 to 8 (default 8)")->type_name("N");
  app.add_option("--stop-bits", stop_bits, "Initial stop bits, 1 or 2 (default 1)")->type_name("N");
  app.add_option("--parity", parity, "Initial parity: none, odd or even (default none)")->type_name("PARITY");
  auto* sim = "Emulator (--simulate)";
  app.add_option("--sensor-sim", sensor_program, "The sensor emulator program (default: sensor-sim beside this "
                                                 "program)")
      ->type_name("FILE")
      ->group(sim);
  app.add_option("--temperature", temperature, "Emulated reading in degrees Celsius")->type_name("C")->group(sim);
  app.add_option("--profile", profile, "FROM:TO:STEP: emulated ramp, one step per reply")
      ->type_name("FROM:TO:STEP")
      ->group(sim);
  app.add_option("--status", status, "Emulated status byte")->type_name("N")->group(sim);
  app.add_option("--fault", faults, "KIND=P: emulated fault for a fraction P of replies (see sensor-sim --help)")
      ->type_name("KIND=P")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->group(sim);
  app.add_option("--seed", seed, "Seed of the emulated faults")->type_name("N")->group(sim);
  app.add_option("--sim-baud", sim_baud, "Pace the emulated line at this baud rate (default: --baud; 0: no pacing)")
      ->type_name("BAUD")
      ->group(sim);
  app.add_option("--sim-arg", sim_args, "One more argument for the emulator, as --sim-arg=--split-pause=5")
      ->type_name("ARG")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->group(sim);
  tools::ParseCommandLine(app, argc, argv, kProgram);

  host::Options o;
  const long long first_no = Decimal("--device-no", device_no, INT32_MIN, INT32_MAX, "a number");
  if (addresses.empty()) addresses.emplace_back("2001");
  for (const std::string& a : addresses) {
    host::DeviceSetup d;
    if (!tools::ParseAddress(a, &d.address)) {
      Usage("--address: '" + tools::Escape(a) + "' is not an address word in hex, 0 to FFFF (2001 or 0x2001)");
    }
    const long long no = first_no + static_cast<long long>(o.devices.size());
    if (no > INT32_MAX) Usage("--device-no: " + device_no + " leaves no room for " + std::to_string(addresses.size()) + " devices");
    d.device_no = static_cast<std::int32_t>(no);
    o.devices.push_back(d);
  }
  o.alarms[0].limit = 30;
  o.alarms[1].limit = 40;
  o.alarms[2].limit = 10;
  float* limit_of[3] = {&o.alarms[0].limit, &o.alarms[1].limit, &o.alarms[2].limit};
  float* hyst_of[3] = {&o.alarms[0].hysteresis, &o.alarms[1].hysteresis, &o.alarms[2].hysteresis};
  for (const std::string& l : limits) PointValue("--limit", l, limit_of);
  for (const std::string& h : hystereses) PointValue("--hysteresis", h, hyst_of);
  for (const std::string& d : disables) {
    const int p = host::AlarmPointOf(d);
    if (p < 0) Usage("--disable: '" + tools::Escape(d) + "' is not a point upper_a, upper_b or lower");
    o.alarms[p].disabled = true;
  }
  const long long cycles = Decimal("--count", count, 0, 1LL << 40, "a count from 0 to 2^40");
  double interval_s = 0;
  if (!tools::ParseNumber(interval, &interval_s) || interval_s < 0 || interval_s > 86400) {
    Usage("--interval: '" + tools::Escape(interval) + "' is not a number of seconds from 0 to 86400");
  }
  if (!wait_tick.empty() && !timeout.empty()) Usage("--timeout and --wait-tick set the same thing: give one");
  if (!timeout.empty()) {
    const long long ms = Decimal("--timeout", timeout, driver::kTimeoutWaits, 360000, "6 to 360000 ms");
    o.wait_tick = std::chrono::microseconds(ms * 1000 / driver::kTimeoutWaits);
  } else if (!wait_tick.empty()) {
    o.wait_tick = std::chrono::milliseconds(Decimal("--wait-tick", wait_tick, 1, 60000, "1 to 60000 ms"));
  }
  o.discard_echo = discard_echo;
  o.trace = trace;
  o.reconnect = reconnect;

  tools::LineSettings line;
  speed_t unused;
  line.baud = static_cast<unsigned>(Decimal("--baud", baud, 1, 4000000, "a baud rate termios knows"));
  if (!tools::SpeedFor(line.baud, &unused)) Usage("--baud: '" + baud + "' is not a baud rate termios knows");
  line.data_bits = static_cast<int>(Decimal("--data-bits", data_bits, 5, 8, "5 to 8"));
  line.stop_bits = static_cast<int>(Decimal("--stop-bits", stop_bits, 1, 2, "1 or 2"));
  if (parity == "none") {
    line.parity = tools::Parity::kNone;
  } else if (parity == "odd") {
    line.parity = tools::Parity::kOdd;
  } else if (parity == "even") {
    line.parity = tools::Parity::kEven;
  } else {
    Usage("--parity: '" + tools::Escape(parity) + "' is not none, odd or even");
  }

  const bool terminal = ::isatty(STDOUT_FILENO) != 0;
  host::Format fmt = host::Format::kJsonl;
  if (!tools::ParseOutputFormat(format, terminal, &fmt)) {
    Usage("--format: '" + tools::Escape(format) + "' is not table, csv or jsonl");
  }
  if (port_option->count() > 0 && port.empty()) Usage("--port: an empty path; leave --port out to poll the emulator");
  if (!port.empty() && simulate) Usage("--port and --simulate exclude each other");
  simulate = port.empty();
  if (!simulate && (!temperature.empty() || !profile.empty() || !status.empty() || !faults.empty() || !seed.empty() ||
                    !sim_baud.empty() || !sim_args.empty())) {
    Usage("the emulator's options need --simulate, not --port");
  }
  if (simulate && reconnect) Usage("--reconnect needs --port: the emulator's terminal does not come back");

  // The chart's file, checked before the first poll: a run is not wasted
  // on a path that cannot be written.
  std::ofstream svg;
  if (!svg_path.empty()) {
    svg.open(svg_path, std::ios::trunc);
    if (!svg) Fail("--svg: cannot write " + svg_path + ": " + std::strerror(errno));
  }

  host::Driver drv;
  const std::string load_error = drv.Load(driver_path);
  if (!load_error.empty()) Fail(load_error);

  // Standard output carries the cycles alone: the driver's console
  // messages, which it prints on standard output, go to standard error.
  std::FILE* out = nullptr;
  host::Console console;
  const std::string console_error = console.Capture(kProgram, &out);
  if (!console_error.empty()) Fail("cannot set up standard output: " + console_error);
  drv.RelayTo(&console);

  tools::CatchStopSignals();
  // A reader that goes away (host-sim | head) ends the run like a stop, with
  // the line's settings put back, not by SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  Emulator emulator;
  if (simulate) {
    std::vector<std::string> args;
    for (const host::DeviceSetup& d : o.devices) args.push_back("--address=" + tools::AddressText(d.address));
    args.push_back("--baud=" + (sim_baud.empty() ? std::to_string(line.baud) : sim_baud));
    if (!temperature.empty()) args.push_back("--temperature=" + temperature);
    if (!profile.empty()) args.push_back("--profile=" + profile);
    if (!status.empty()) args.push_back("--status=" + status);
    if (!seed.empty()) args.push_back("--seed=" + seed);
    for (const std::string& f : faults) args.push_back("--fault=" + f);
    for (const std::string& a : sim_args) args.push_back(a);
    const std::string err = emulator.Start(sensor_program, args);
    if (!err.empty()) Fail(err);
    port = emulator.path;
    std::fprintf(stderr, "%s: polling the emulated sensor on %s\n", kProgram, port.c_str());
  }

  tools::Port line_port;
  std::string err = line_port.Open(port);
  if (err.empty()) {
    err = tools::ApplyLine(line_port.fd(), line);
    if (!err.empty()) err = port + ": " + err;
  }
  if (!err.empty()) {
    line_port.Close();
    Fail(err);
  }

  tools::RunClock clock;
  tools::CaptureWriter record;
  if (!record_path.empty()) {
    err = record.Open(record_path, clock.start_unix_us(), o.wait_tick,
                      std::string(kProgram) + " " + port + " at " + tools::Describe(line), drv.Describe());
    if (!err.empty()) {
      line_port.Close();
      Fail(err);
    }
    o.record = &record;
    o.clock = &clock;
  }
  host::Host h(drv, o, &line_port, port, line);
  host::Publisher publisher(out, fmt);
  host::Stats stats;
  std::vector<host::Sample> samples;
  std::string lost;
  const auto period = std::chrono::duration_cast<tools::Clock::duration>(std::chrono::duration<double>(interval_s));
  const auto run_start = tools::Clock::now();
  auto last_end = run_start;
  bool output_gone = false;
  for (long cycle = 1; lost.empty() && !output_gone && (cycles == 0 || cycle <= cycles); ++cycle) {
    const auto due = run_start + period * (cycle - 1);
    while (!tools::StopRequested() && tools::Clock::now() < due) tools::WaitUntil(nullptr, 0, due);
    if (tools::StopRequested()) break;
    for (std::size_t i = 0; i < o.devices.size() && lost.empty() && !output_gone && !tools::StopRequested(); ++i) {
      const host::Cycle c = h.Poll(i, cycle, run_start);
      if (c.end == host::CycleEnd::kLineLost) {
        lost = port + ": " + c.lost;
        if (simulate) {
          const std::string ended = emulator.Ended(std::chrono::seconds(1));
          if (!ended.empty()) lost += "; " + ended;
        }
      }
      if (c.end != host::CycleEnd::kDone) break;
      if (!publisher.Publish(c.sample)) output_gone = true;
      stats.Add(c.sample);
      if (!svg_path.empty()) samples.push_back(c.sample);
      last_end = tools::Clock::now();
    }
  }
  line_port.Close();
  if (!lost.empty()) std::fprintf(stderr, "%s: line lost: %s\n", kProgram, lost.c_str());
  const double seconds = std::chrono::duration<double>(last_end - run_start).count();
  console.Relay();
  std::fputs(host::Summary(stats, seconds).c_str(), stderr);
  std::fprintf(stderr, "%s: driver %s\n", kProgram, drv.Describe().c_str());
  record.End(clock.Now());

  int rc = !lost.empty() ? tools::kExitRuntime : stats.without_reading > 0 ? tools::kExitFailed : tools::kExitOk;
  if (!svg_path.empty()) {
    svg << host::Chart(samples, o);
    svg.close();
    if (!svg) {
      std::fprintf(stderr, "%s: cannot write %s\n", kProgram, svg_path.c_str());
      rc = tools::kExitRuntime;
    } else {
      std::fprintf(stderr, "%s: chart written to %s\n", kProgram, svg_path.c_str());
    }
  }
  std::fclose(out);
  return rc;
}
