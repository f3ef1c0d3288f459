// host-sim: the acquisition host on a desk. Loads the driver with dlopen,
// finds CMDSend_0225 and DataAnalyse_0225 by name, and polls a device on a
// serial line (or the emulated sensor on a pseudo-terminal) cycle by cycle.
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tools/common/cli.h"
#include "tools/common/line.h"
#include "tools/common/signals.h"
#include "tools/common/text.h"
#include "tools/host_sim/chart.h"
#include "tools/host_sim/host.h"
#include "tools/host_sim/report.h"

#ifndef T0225_DRIVER_FROM_TOOLS
#define T0225_DRIVER_FROM_TOOLS "libtemperature0225.so"
#endif

namespace {

constexpr char kProgram[] = "host-sim";
constexpr char kDriverName[] = "libtemperature0225.so";

// How long the emulator may take to publish its pseudo-terminal.
constexpr auto kSensorStartLimit = std::chrono::seconds(20);

[[noreturn]] void Fail(const std::string& msg) {
  std::fprintf(stderr, "%s: %s\n", kProgram, msg.c_str());
  std::exit(2);
}
[[noreturn]] void Usage(const std::string& msg) { tools::UsageError(kProgram, msg); }

std::string ProgramDir() {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string path(buf, static_cast<std::size_t>(n));
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The driver beside the program, or where the build tree puts it.
std::string DefaultDriver() {
  const std::string dir = ProgramDir();
  const std::string beside = dir + "/" + kDriverName;
  if (Exists(beside)) return beside;
  return dir + "/" + T0225_DRIVER_FROM_TOOLS;
}

int PointOf(const std::string& p) {
  if (p == "0" || p == "upper_a" || p == "UPPER_ALARM_A") return 0;
  if (p == "1" || p == "upper_b" || p == "UPPER_ALARM_B") return 1;
  if (p == "2" || p == "lower" || p == "LOWER_ALARM") return 2;
  return -1;
}

// "P=V" for an alarm point.
void PointValue(const char* option, const std::string& text, float* out_by_point[3]) {
  const std::size_t eq = text.find('=');
  double v = 0;
  const int p = eq == std::string::npos ? -1 : PointOf(text.substr(0, eq));
  if (p < 0 || !tools::ParseNumber(text.substr(eq + 1), &v)) {
    Usage(std::string(option) + ": '" + text + "' is not P=V with P 0, 1 or 2 (upper_a, upper_b, lower)");
  }
  *out_by_point[p] = static_cast<float>(v);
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
  // A scalar option given twice: the last one counts, as users expect.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  std::string driver_path, port, sensor_program = ProgramDir() + "/sensor-sim";
  bool simulate = false, discard_echo = false, trace = false;
  std::vector<std::string> addresses;
  std::string device_no = "1", count = "0", interval = "1", wait_tick = "200";
  std::vector<std::string> limits, hystereses, disables;
  std::string format, svg_path;
  std::string baud = "9600", data_bits = "8", stop_bits = "1", parity = "none";
  std::string sim_baud;
  std::vector<std::string> sim_args;
  std::string temperature, profile, status, seed;
  std::vector<std::string> faults;

  app.add_option("--driver", driver_path, "The driver library (default: " + std::string(kDriverName) +
                                              " built beside this program)");
  app.add_option("--port", port, "The serial line: a device such as /dev/ttyUSB0, or a pseudo-terminal");
  app.add_flag("--simulate", simulate, "Start the sensor emulator on a pseudo-terminal and poll it (the default "
                                       "without --port)");
  app.add_option("--address", addresses, "Device address, decimal or 0x-hex (default 0x2001); repeat for several "
                                         "devices on one bus, polled in turn")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  app.add_option("--device-no", device_no, "device_no of the first device; the next ones count on (default 1)");
  app.add_option("--count", count, "Cycles to run (default 0: until interrupted)");
  app.add_option("--interval", interval, "Seconds from one cycle's start to the next (default 1; 0: back to back)");
  app.add_option("--wait-tick", wait_tick, "Milliseconds of one wait tick; the driver declares a timeout at the "
                                           "sixth (default 200)");
  app.add_option("--limit", limits, "P=V: limit of alarm point P, 0 UPPER_ALARM_A (default 30), 1 UPPER_ALARM_B "
                                    "(default 40), 2 LOWER_ALARM (default 10)")->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  app.add_option("--hysteresis", hystereses, "P=V: hysteresis of point P, added to the limit to clear (default 0)")->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  app.add_option("--disable", disables, "P: disable alarm point P")->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  app.add_flag("--discard-echo", discard_echo, "Drop the copy of our own request that some RS-485 adapters send "
                                               "back before the reply");
  app.add_option("--format", format, "table, csv or jsonl (default: table on a terminal, jsonl otherwise)");
  app.add_flag("--trace", trace, "Every frame sent and received, escaped, on standard error");
  app.add_option("--svg", svg_path, "At the end, write a chart of the run to this file");
  std::string record_path;
  app.add_option("--record", record_path, "Write both directions of the line with their times to this capture "
                                          "file, for frame-tool replay and sensor-sim --replay");
  app.add_option("--baud", baud, "Initial line speed (default 9600)");
  app.add_option("--data-bits", data_bits, "Initial data bits, 5 to 8 (default 8)");
  app.add_option("--stop-bits", stop_bits, "Initial stop bits, 1 or 2 (default 1)");
  app.add_option("--parity", parity, "Initial parity: none, odd or even (default none)");
  auto* sim = "Emulator (--simulate)";
  app.add_option("--sensor-sim", sensor_program, "The sensor emulator program (default: sensor-sim beside this "
                                                 "program)")->group(sim);
  app.add_option("--temperature", temperature, "Emulated reading in degrees Celsius")->group(sim);
  app.add_option("--profile", profile, "FROM:TO:STEP: emulated ramp, one step per reply")->group(sim);
  app.add_option("--status", status, "Emulated status byte")->group(sim);
  app.add_option("--fault", faults, "KIND=P: emulated fault for a fraction P of replies (see sensor-sim --help)")->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->group(sim);
  app.add_option("--seed", seed, "Seed of the emulated faults")->group(sim);
  app.add_option("--sim-baud", sim_baud, "Pace the emulated line at this baud rate (default: --baud; 0: no pacing)")
      ->group(sim);
  app.add_option("--sim-arg", sim_args, "One more argument for the emulator, as --sim-arg=--split-pause=5")->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->group(sim);
  tools::ParseCommandLine(app, argc, argv, kProgram);

  host::Options o;
  long long v = 0;
  long long first_no = 0;
  if (!tools::ParseInteger(device_no, INT32_MIN, INT32_MAX, &first_no)) Usage("--device-no: '" + device_no + "' is not a number");
  if (addresses.empty()) addresses.push_back("0x2001");
  for (const std::string& a : addresses) {
    if (!tools::ParseInteger(a, INT32_MIN, 0xFFFFFFFFLL, &v)) Usage("--address: '" + a + "' is not a number");
    host::DeviceSetup d;
    d.address = static_cast<std::int32_t>(static_cast<std::uint32_t>(v & 0xFFFFFFFF));
    d.device_no = static_cast<std::int32_t>(first_no + static_cast<long long>(o.devices.size()));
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
    const int p = PointOf(d);
    if (p < 0) Usage("--disable: '" + d + "' is not a point 0, 1 or 2 (upper_a, upper_b, lower)");
    o.alarms[p].disabled = true;
  }
  long long cycles = 0;
  if (!tools::ParseInteger(count, 0, 1LL << 40, &cycles)) Usage("--count: '" + count + "' is not a count");
  double interval_s = 0;
  if (!tools::ParseNumber(interval, &interval_s) || interval_s < 0 || interval_s > 86400) {
    Usage("--interval: '" + interval + "' is not a number of seconds from 0 to 86400");
  }
  if (!tools::ParseInteger(wait_tick, 1, 60000, &v)) Usage("--wait-tick: '" + wait_tick + "' is not 1 to 60000 ms");
  o.wait_tick = std::chrono::milliseconds(v);
  o.discard_echo = discard_echo;
  o.trace = trace;

  tools::LineSettings line;
  speed_t unused;
  if (!tools::ParseInteger(baud, 1, 4000000, &v) || !tools::SpeedFor(static_cast<unsigned>(v), &unused)) {
    Usage("--baud: '" + baud + "' is not a baud rate termios knows");
  }
  line.baud = static_cast<unsigned>(v);
  if (!tools::ParseInteger(data_bits, 5, 8, &v)) Usage("--data-bits: '" + data_bits + "' is not 5 to 8");
  line.data_bits = static_cast<int>(v);
  if (!tools::ParseInteger(stop_bits, 1, 2, &v)) Usage("--stop-bits: '" + stop_bits + "' is not 1 or 2");
  line.stop_bits = static_cast<int>(v);
  if (parity == "none") {
    line.parity = tools::Parity::kNone;
  } else if (parity == "odd") {
    line.parity = tools::Parity::kOdd;
  } else if (parity == "even") {
    line.parity = tools::Parity::kEven;
  } else {
    Usage("--parity: '" + parity + "' is not none, odd or even");
  }

  // Standard output carries the cycles alone: the driver's console messages,
  // which it prints on standard output, go to standard error instead.
  const bool terminal = ::isatty(STDOUT_FILENO) != 0;
  host::Format fmt = terminal ? host::Format::kTable : host::Format::kJsonl;
  if (format == "table") {
    fmt = host::Format::kTable;
  } else if (format == "csv") {
    fmt = host::Format::kCsv;
  } else if (format == "jsonl") {
    fmt = host::Format::kJsonl;
  } else if (!format.empty()) {
    Usage("--format: '" + format + "' is not table, csv or jsonl");
  }
  if (!port.empty() && simulate) Usage("--port and --simulate exclude each other");
  simulate = port.empty();
  if (!simulate && (!temperature.empty() || !profile.empty() || !status.empty() || !faults.empty() || !seed.empty() ||
                    !sim_baud.empty() || !sim_args.empty())) {
    Usage("the emulator's options need --simulate, not --port");
  }

  host::Driver drv;
  if (driver_path.empty()) driver_path = DefaultDriver();
  const std::string load_error = drv.Load(driver_path);
  if (!load_error.empty()) Fail(load_error);

  std::FILE* out = nullptr;
  const int out_fd = ::dup(STDOUT_FILENO);
  if (out_fd >= 0) out = ::fdopen(out_fd, "w");
  if (out == nullptr || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) Fail("cannot set up standard output");

  tools::CatchStopSignals();
  Emulator emulator;
  if (simulate) {
    std::vector<std::string> args;
    for (const host::DeviceSetup& d : o.devices) {
      char a[16];
      std::snprintf(a, sizeof a, "0x%04X", static_cast<unsigned>(d.address) & 0xFFFFu);
      args.push_back("--address=" + std::string(a));
    }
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

  std::string err;
  const int fd = tools::OpenLine(port, &err);
  if (fd < 0) Fail(err);
  err = tools::ApplyLine(fd, line);
  if (!err.empty()) Fail(port + ": " + err);

  tools::RunClock clock;
  tools::CaptureWriter record;
  if (!record_path.empty()) {
    err = record.Open(record_path, clock.start_unix_us(), static_cast<long>(o.wait_tick.count()),
                      std::string(kProgram) + " " + port + " at " + tools::Describe(line));
    if (!err.empty()) Fail(err);
    o.record = &record;
    o.clock = &clock;
  }
  host::Host h(drv, o, fd, line);
  host::Publisher publisher(out, fmt);
  host::Stats stats;
  std::vector<host::Sample> samples;
  const auto period = std::chrono::duration_cast<tools::Clock::duration>(std::chrono::duration<double>(interval_s));
  const auto run_start = tools::Clock::now();
  auto last_end = run_start;
  for (long cycle = 1; cycles == 0 || cycle <= cycles; ++cycle) {
    const auto due = run_start + period * (cycle - 1);
    while (!tools::StopRequested() && tools::Clock::now() < due) tools::WaitUntil(nullptr, 0, due);
    if (tools::StopRequested()) break;
    for (std::size_t i = 0; i < o.devices.size() && !tools::StopRequested(); ++i) {
      const host::Sample s = h.Poll(i, cycle, run_start);
      publisher.Publish(s);
      stats.Add(s);
      if (!svg_path.empty()) samples.push_back(s);
      last_end = tools::Clock::now();
    }
  }
  const double seconds = std::chrono::duration<double>(last_end - run_start).count();
  std::fflush(stdout);
  std::fputs(host::Summary(stats, seconds).c_str(), stderr);
  record.End(clock.Now());
  ::close(fd);

  int rc = 0;
  if (!svg_path.empty()) {
    std::ofstream svg(svg_path, std::ios::trunc);
    svg << host::Chart(samples, o);
    svg.close();
    if (!svg) {
      std::fprintf(stderr, "%s: cannot write %s\n", kProgram, svg_path.c_str());
      rc = 1;
    } else {
      std::fprintf(stderr, "%s: chart written to %s\n", kProgram, svg_path.c_str());
    }
  }
  std::fclose(out);
  return rc;
}
