// fake-coordination-server: a stand-in coordination server for end-to-end tests of the host.
//
// Usage:
//   fake-coordination-server --cert FILE --key FILE --log FILE [--port N] [--replies FILE]
//
// Listens with HTTPS on 127.0.0.1:N (default 0: a free port) using the PEM certificate and key
// files, and prints one line "listening on 127.0.0.1:<port>" to standard output once it accepts
// connections. Every request is appended to the log file as one JSON line, flushed at once:
//   {"action":"heartbeat","method":"POST","target":"/syncconn/",
//    "headers":[["Host","127.0.0.1:40001"],...],"body":"{\"action\":\"heartbeat\",...}"}
// Each request is answered 200 {"ok":true}, or as the replies file scripts it: a JSON object
// mapping actions ("*" for all others) to a reply or a list of replies used in turn, e.g.
//   {"register_host": {"status": 200, "body": {"ok": false, "error": "taken"}},
//    "signal_poll_offer": [{"body": {"ok": true, "has_offer": true, "offer": "..."}},
//                          {"body": {"ok": true}}],
//    "check_port": {"status": 404, "body": "Not Found"}}
// SIGINT or SIGTERM ends it with status 0; bad arguments or files end it with status 2.
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "fakes/coordination_fake.h"
#include "fakes/http_server.h"

namespace {

using namespace velmora;
using namespace velmora::fakes;

struct Options {
  std::string cert, key, log, replies;
  std::uint16_t port = 0;
};

int Usage(const char* problem) {
  std::fprintf(stderr,
               "fake-coordination-server: %s\nusage: fake-coordination-server --cert FILE "
               "--key FILE --log FILE [--port N] [--replies FILE]\n",
               problem);
  return 2;
}

Result<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail("cannot read {}", path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

Result<Options> ParseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (i + 1 >= argc) return Fail("{} needs a value", flag);
    const std::string value = argv[i + 1];
    if (flag == "--cert") {
      options.cert = value;
    } else if (flag == "--key") {
      options.key = value;
    } else if (flag == "--log") {
      options.log = value;
    } else if (flag == "--replies") {
      options.replies = value;
    } else if (flag == "--port") {
      try {
        const unsigned long port = std::stoul(value);
        if (port > 65535) return Fail("port out of range: {}", value);
        options.port = static_cast<std::uint16_t>(port);
      } catch (const std::exception&) {
        return Fail("invalid port: {}", value);
      }
    } else {
      return Fail("unknown option {}", flag);
    }
  }
  if (options.cert.empty() || options.key.empty() || options.log.empty()) {
    return Fail("--cert, --key and --log are required");
  }
  return options;
}

int Run(int argc, char** argv) {
  auto options = ParseOptions(argc, argv);
  if (!options) return Usage(options.error().Text().c_str());
  auto cert = ReadFile(options->cert);
  auto key = ReadFile(options->key);
  if (!cert || !key) return Usage((cert ? key : cert).error().Text().c_str());
  auto script = CoordinationScript::Parse("{}");
  if (!options->replies.empty()) {
    auto text = ReadFile(options->replies);
    if (!text) return Usage(text.error().Text().c_str());
    script = CoordinationScript::Parse(*text);
    if (!script) return Usage(script.error().Text().c_str());
  }
  auto log = RequestLog::Open(options->log);
  if (!log) return Usage(log.error().Text().c_str());

  // Signals are taken by sigwait below; blocking them first keeps them away from the server's
  // threads, which inherit this mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  auto server = HTTPServer::Start(
      [&](const HTTPRequest& request) {
        (*log)->Append(request);
        return (*script)->ReplyTo(ActionOf(request));
      },
      TLSCertificate{*cert, *key}, "127.0.0.1", options->port);
  if (!server) return Usage(server.error().Text().c_str());
  std::printf("listening on 127.0.0.1:%u\n", static_cast<unsigned>((*server)->Port()));
  std::fflush(stdout);

  int received = 0;
  sigwait(&stop_signals, &received);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return Run(argc, argv);
}
