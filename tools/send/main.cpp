// velmora-send: mirrors a local folder to a host over TCP with TLS.
#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "local_scan.h"
#include "options.h"
#include "password_source.h"
#include "progress.h"
#include "report.h"
#include "session.h"
#include "transport/tcp.h"
#include "transport/tls.h"

namespace {

using namespace velmora;
using namespace velmora::send;

// Dialling a host that is not there should not keep the user waiting long.
constexpr auto kDialLimit = std::chrono::seconds(15);
// The host may walk a large destination or hash a file before it answers; a silent connection
// is given up only after this long.
constexpr auto kIdleLimit = std::chrono::minutes(10);

int FailWith(const std::string& text) {
  fmt::print(stderr, "velmora-send: {}\n", text);
  return kExitFailure;
}

std::string ComputerName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "velmora-send";
  return name;
}

Result<LocalScan> Scan(const SendOptions& options) {
  auto scan = ScanFolder(options.folder, options.checksum);
  if (!scan) return scan;
  for (const auto& warning : scan->warnings) fmt::print(stderr, "velmora-send: {}\n", warning);
  return scan;
}

int Run(const SendOptions& options) {
  const auto started = std::chrono::steady_clock::now();
  auto password = ReadPassword(options);
  if (!password) return FailWith(password.error().Text());

  // Without --checksum the scan lists names, sizes and times only, and it runs once the host has
  // admitted this client: the host walks its destination from that moment, so the two walks,
  // which on a large folder take about as long as each other, run side by side instead of one
  // after the other. With --checksum the scan reads every file, which could outlast the host's
  // patience with a silent client (10 minutes) and keep it busy for every other client
  // meanwhile, so it comes before the connection.
  std::optional<Result<LocalScan>> scan;
  if (options.checksum) {
    scan = Scan(options);
    if (!*scan) return FailWith(scan->error().Text());
  } else if (auto folder = OpenFolder(options.folder); !folder) {
    return FailWith(folder.error().Text());
  }

  auto raw = transport::DialTCP(options.address, kDialLimit);
  if (!raw) return FailWith(fmt::format("connect to {}: {}", options.address, raw.error()));
  auto connection = transport::WrapClientTLS(std::move(*raw));
  if (!connection) {
    return FailWith(fmt::format("TLS with {}: {}", options.address, connection.error()));
  }
  (*connection)->SetIdleTimeout(kIdleLimit);

  SessionRequest request{options.folder,
                         options.name.empty() ? ComputerName() : options.name,
                         options.key,
                         std::move(*password),
                         {}};
  auto welcome = Authenticate(**connection, request);
  if (!welcome) return FailWith(welcome.error().Text());
  if (!scan) {
    scan = Scan(options);
    if (!*scan) return FailWith(scan->error().Text());
  }
  request.manifest = std::move((*scan)->manifest);

  Progress progress(stderr, ::isatty(STDERR_FILENO) == 1);
  auto outcome = Synchronize(**connection, request, std::move(*welcome), progress);
  progress.Finish();
  (*connection)->Close();
  if (!outcome) return FailWith(outcome.error().Text());

  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const Report report = MakeReport(*outcome, seconds);
  std::fputs(report.text.c_str(), report.status == kExitSuccess ? stdout : stderr);
  return report.status;
}

}  // namespace

int main(int argc, char** argv) {
  // A host that goes away mid-write must give an error to report, not end the program.
  std::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string> args(argv + 1, argv + argc);
  auto options = ParseOptions(args);
  if (!options) {
    std::fputs(options.error().text.c_str(), options.error().status == 0 ? stdout : stderr);
    return options.error().status;
  }
  return Run(*options);
}
