// SPDX-License-Identifier: MIT
// t0225-selfcheck: on the unit, whether the driver library works there.
//
//   t0225-selfcheck [LIBRARY]
//
// loads LIBRARY (default: libtemperature0225.so beside this program) with
// dlopen, as the acquisition host does, prints its identification, runs the
// known-answer checks through CMDSend_0225 and DataAnalyse_0225 and prints
// one line per check and a summary. Exit 0: every check passed; 1: a check
// failed, or the library's code crashed in one; 2: usage; 3: the library
// cannot be loaded.
//
// A program of its own rather than the library run as a program: it takes
// the path of any file, so it can say why a foreign one (another
// architecture's or float ABI's build) or a missing one does not load, with
// the loader's own message, where a library run as a program can only load
// itself; and the library stays what the host loads, two exports and no
// interpreter path or start-up code of its own.
//
// Its own needs are the library's: the C library and libdl (where dlopen
// lived before glibc 2.34), no C++ run-time, no symbol version above the
// library's floor, and its own entry point (start.cpp) instead of the C
// library's start files, which from glibc 2.34 bind __libc_start_main at
// GLIBC_2.34.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "checks.h"
#include "elf_target.h"

#ifndef T0225_VERSION
#error "T0225_VERSION comes from the build (tools/selfcheck/CMakeLists.txt)"
#endif

// dlopen, dlsym and dlerror at the versions of the C libraries from before
// 2.34, where they live in libdl.so.2 (linked for them), rather than the
// GLIBC_2.34 ones that a newer libc.so.6 offers by default. The loader
// looks a versioned symbol up by its version in every library loaded, so
// the same binding finds them in libdl.so.2 on an older unit and in
// libc.so.6 on a newer one.
#if defined(T0225_OLD_DL_VERSIONS) && defined(__GLIBC__)
#if defined(__arm__)
#define T0225_DLOPEN "GLIBC_2.4"
#define T0225_DL "GLIBC_2.4"
#elif defined(__mips__)
#define T0225_DLOPEN "GLIBC_2.2"
#define T0225_DL "GLIBC_2.0"
#elif defined(__i386__)
#define T0225_DLOPEN "GLIBC_2.1"
#define T0225_DL "GLIBC_2.0"
#elif defined(__x86_64__)
#define T0225_DLOPEN "GLIBC_2.2.5"
#define T0225_DL "GLIBC_2.2.5"
#endif
#ifdef T0225_DLOPEN
__asm__(".symver dlopen,dlopen@" T0225_DLOPEN);
__asm__(".symver dlsym,dlsym@" T0225_DL);
__asm__(".symver dlerror,dlerror@" T0225_DL);
__asm__(".symver dlclose,dlclose@" T0225_DL);
#endif
#endif

namespace selfcheck {
namespace {

constexpr int kAllPassed = 0;
constexpr int kCheckFailed = 1;
constexpr int kUsage = 2;
constexpr int kCannotLoad = 3;

constexpr char kLibraryName[] = "libtemperature0225.so";
constexpr char kIdentPrefix[] = "temperature0225 ";

char g_path[4096];
// The library's path came on the command line (else: beside this program).
bool g_path_given = false;
char g_ident[128];

void PrintUsage(std::FILE* to) {
  std::fprintf(to,
               "Usage: t0225-selfcheck [LIBRARY]\n"
               "Loads LIBRARY as the acquisition host does (default: %s beside this program),\n"
               "prints its identification and checks its answers through CMDSend_0225 and\n"
               "DataAnalyse_0225, one line per check.\n"
               "Exit codes: 0 every check passed, 1 a check failed, 2 usage error,\n"
               "3 the library cannot be loaded.\n",
               kLibraryName);
}

// The library beside this program: the directory of /proc/self/exe, or of
// argv[0] where /proc is not mounted.
void DefaultPath(const char* argv0) {
  char self[sizeof g_path];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  const char* program = argv0;
  if (n > 0) {
    self[n] = '\0';
    program = self;
  }
  const char* slash = std::strrchr(program, '/');
  if (slash == nullptr) {
    std::snprintf(g_path, sizeof g_path, "./%s", kLibraryName);
  } else {
    std::snprintf(g_path, sizeof g_path, "%.*s/%s", static_cast<int>(slash - program), program, kLibraryName);
  }
}

// The identification, a string constant in the library's .rodata:
// "temperature0225 <version> ... <Debian architecture> (<CPU baseline>)".
// Read from the file itself, in pieces, so a file of any size will do.
void ReadIdentification(int fd) {
  g_ident[0] = '\0';
  if (lseek(fd, 0, SEEK_SET) != 0) return;
  constexpr std::size_t kKeep = sizeof g_ident;  // a match starting near a piece's end
  static char buf[8192 + kKeep];
  std::size_t have = 0;
  for (;;) {
    const ssize_t n = read(fd, buf + have, sizeof buf - have);
    if (n <= 0) return;
    have += static_cast<std::size_t>(n);
    const std::size_t prefix = sizeof kIdentPrefix - 1;
    for (std::size_t i = 0; i + prefix <= have; ++i) {
      if (std::memcmp(buf + i, kIdentPrefix, prefix) != 0) continue;
      // Printable characters up to the terminating NUL.
      std::size_t end = i;
      while (end < have && end - i < sizeof g_ident - 1 && buf[end] >= 0x20 && buf[end] < 0x7F) ++end;
      if (end < have && buf[end] == '\0') {
        std::memcpy(g_ident, buf + i, end - i);
        g_ident[end - i] = '\0';
        return;
      }
      if (end == have) break;  // cut at the piece's end: read on
    }
    if (have > kKeep) {
      std::memmove(buf, buf + have - kKeep, kKeep);
      have = kKeep;
    }
  }
}

// Why the file is not the one for this unit, from its ELF header, or an
// empty text when its header matches this program's own.
void ForeignVerdict(const unsigned char* header, std::size_t n, char* out, std::size_t size) {
  out[0] = '\0';
  ElfTarget file;
  if (!ReadElfTarget(header, n, &file)) {
    std::snprintf(out, size, "the file is not a 32- or 64-bit ELF file");
    return;
  }
  const ElfTarget self = OwnTarget();
  if (SameAbi(file, self)) return;
  char file_text[96];
  char self_abi[96];
  DescribeTarget(file, file_text, sizeof file_text);
  DescribeTarget(self, self_abi, sizeof self_abi);
  const char* file_bundle = BundleOf(file);
  const char* own_bundle = BundleOf(self);
  char self_text[128];
  std::snprintf(self_text, sizeof self_text, "%s%s(%s)", own_bundle != nullptr ? own_bundle : "",
                own_bundle != nullptr ? " " : "", self_abi);
  char what[160];
  if (file_bundle != nullptr) {
    std::snprintf(what, sizeof what, "the %s build (%s)", file_bundle, file_text);
  } else {
    std::snprintf(what, sizeof what, "built for %s, which no bundle serves", file_text);
  }
  char need[160];
  if (own_bundle != nullptr) {
    std::snprintf(need, sizeof need, "the unit needs the %s bundle, temperature0225-" T0225_VERSION "-%s",
                  own_bundle, own_bundle);
  } else {
    std::snprintf(need, sizeof need, "the unit needs a build for %s", self_text);
  }
  std::snprintf(out, size, "the file is %s, and this unit runs %s programs, this self-check among them: %s",
                what, self_text, need);
}

// dlerror's text, or "(no message)", into out.
void CopyLoaderMessage(char* out, std::size_t size) {
  const char* why = dlerror();
  std::snprintf(out, size, "%s", why != nullptr ? why : "(no message)");
}

// The command line: the exit code when it is all there is to do (usage,
// --help, --version), else -1 with g_path the library to check.
int ReadCommandLine(int argc, char** argv) {
  if (argc > 2) {
    std::fprintf(stderr, "t0225-selfcheck: one LIBRARY at most (try --help)\n");
    return kUsage;
  }
  if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
    PrintUsage(stdout);
    return kAllPassed;
  }
  if (argc == 2 && (std::strcmp(argv[1], "-V") == 0 || std::strcmp(argv[1], "--version") == 0)) {
    std::printf("t0225-selfcheck " T0225_BUILD " " T0225_TARGET "\n");
    return kAllPassed;
  }
  if (argc == 2 && argv[1][0] == '-') {
    std::fprintf(stderr, "t0225-selfcheck: unknown option %s (try --help)\n", argv[1]);
    return kUsage;
  }
  if (argc == 2 && argv[1][0] == '\0') {
    std::fprintf(stderr, "t0225-selfcheck: an empty LIBRARY path (try --help)\n");
    return kUsage;
  }
  g_path_given = argc == 2;
  if (g_path_given) {
    // A name without a slash would be searched for on the library path;
    // the check loads exactly the file named.
    std::snprintf(g_path, sizeof g_path, "%s%s", std::strchr(argv[1], '/') != nullptr ? "" : "./", argv[1]);
  } else {
    DefaultPath(argc > 0 ? argv[0] : "");
  }
  return -1;
}

// Loads the library at g_path as the host does and resolves both entry
// points into *driver, saying why when it cannot: true with *handle the
// library's, or false.
bool LoadLibrary(Driver* driver, void** handle) {
  unsigned char header[64];
  std::size_t header_len = 0;
  const int fd = open(g_path, O_RDONLY);
  const int open_errno = errno;
  if (fd >= 0) {
    const ssize_t n = read(fd, header, sizeof header);
    header_len = n > 0 ? static_cast<std::size_t>(n) : 0;
    ReadIdentification(fd);
    close(fd);
    std::printf("identification: %s\n", g_ident[0] != '\0' ? g_ident : "(none in the file)");
  }

  // RTLD_NOW: every symbol the library imports is bound here, so one this C
  // library lacks is reported now and not at the host's first call.
  *handle = dlopen(g_path, RTLD_NOW | RTLD_LOCAL);
  char foreign[768];
  ForeignVerdict(header, header_len, foreign, sizeof foreign);
  if (*handle == nullptr) {
    const char* why = dlerror();
    std::printf("t0225-selfcheck: cannot load the library: %s\n", why != nullptr ? why : "(no message)");
    // The loader says "No such file or directory" also of a file that is
    // there but built for another architecture: the header tells which.
    if (fd < 0) {
      std::printf("t0225-selfcheck: the file cannot be read: %s\n", std::strerror(open_errno));
      if (!g_path_given) {
        std::printf(
            "t0225-selfcheck: without an argument the library is looked for beside this program; "
            "give its path: t0225-selfcheck LIBRARY\n");
      }
    } else if (foreign[0] != '\0') {
      std::printf("t0225-selfcheck: %s\n", foreign);
    }
    return false;
  }
  if (fd >= 0 && foreign[0] != '\0') {
    // Loaded, but its code would run with another architecture's or float
    // ABI's conventions inside this process: not one call is made.
    std::printf("t0225-selfcheck: the loader accepted the library, but %s\n", foreign);
    return false;
  }
  // The loader's message is copied at once: the next dlsym or dlerror frees
  // the text that dlerror returned.
  char why[512] = "";
  void* cmd_send = dlsym(*handle, "CMDSend_0225");
  if (cmd_send == nullptr) CopyLoaderMessage(why, sizeof why);
  void* analyse = dlsym(*handle, "DataAnalyse_0225");
  if (analyse == nullptr && why[0] == '\0') CopyLoaderMessage(why, sizeof why);
  if (cmd_send == nullptr || analyse == nullptr) {
    std::printf("t0225-selfcheck: the library has no %s entry point: %s\n",
                cmd_send == nullptr ? "CMDSend_0225" : "DataAnalyse_0225", why);
    return false;
  }
  // dlsym gives an object pointer; POSIX guarantees it converts to the
  // function's own type.
  std::memcpy(&driver->cmd_send, &cmd_send, sizeof cmd_send);
  std::memcpy(&driver->analyse, &analyse, sizeof analyse);
  return true;
}

// The identification names this program's target: a library of another
// build of the same ABI is still the wrong file for this bundle. Prints its
// line; true when it passed.
bool IdentificationNamesTarget() {
  static Verdict v;
  char want[48];
  std::snprintf(want, sizeof want, " %s (", T0225_DEB_ARCH);
  if (g_ident[0] == '\0') {
    Fail(v, "no \"%s...\" string in the file", kIdentPrefix);
  } else if (std::strstr(g_ident, want) == nullptr) {
    Fail(v, "\"%s\" does not name %s", g_ident, T0225_DEB_ARCH);
  }
  std::printf("%s  identification names %s%s%s\n", v.failed ? "FAIL" : "ok  ", T0225_DEB_ARCH,
              v.failed ? ": " : "", v.failed ? v.why : "");
  return !v.failed;
}

// Every known-answer check against the loaded library, a line each, then
// the summary. Returns the exit code.
int RunChecks(const Driver& driver) {
  std::size_t count = 0;
  const Check* checks = Checks(&count);
  std::size_t failed = 0;
  const char* first_failed = nullptr;
  if (!IdentificationNamesTarget()) {
    ++failed;
    first_failed = "identification names " T0225_DEB_ARCH;
  }
  CatchCrashes();
  for (std::size_t i = 0; i < count; ++i) {
    static Verdict v;
    v.failed = false;
    v.why[0] = '\0';
    Running(checks[i].name);
    checks[i].run(driver, checks[i].row, v);
    std::printf("%s  %s%s%s\n", v.failed ? "FAIL" : "ok  ", checks[i].name, v.failed ? ": " : "",
                v.failed ? v.why : "");
    std::fflush(stdout);
    if (v.failed) {
      ++failed;
      if (first_failed == nullptr) first_failed = checks[i].name;
    }
  }
  const std::size_t total = count + 1;
  if (failed == 0) {
    std::printf("t0225-selfcheck: all %u checks passed\n", static_cast<unsigned>(total));
  } else {
    std::printf("t0225-selfcheck: %u of %u checks FAILED, the first: %s\n", static_cast<unsigned>(failed),
                static_cast<unsigned>(total), first_failed);
  }
  return failed == 0 ? kAllPassed : kCheckFailed;
}

int Run(int argc, char** argv) {
  const int done = ReadCommandLine(argc, argv);
  if (done >= 0) return done;
  std::printf("t0225-selfcheck " T0225_BUILD " " T0225_TARGET "\n");
  std::printf("library:        %s\n", g_path);
  Driver driver;
  void* handle = nullptr;
  if (!LoadLibrary(&driver, &handle)) return kCannotLoad;
  const int status = RunChecks(driver);
  dlclose(handle);
  return status;
}

}  // namespace
}  // namespace selfcheck

// The program's entry, from start.cpp (the unit's build) or main.
extern "C" int t0225_selfcheck_run(int argc, char** argv) {
  const int status = selfcheck::Run(argc, argv);
  std::fflush(stdout);
  return status;
}
