// fake-provider: serves a response script on 127.0.0.1 for shell-level
// checks, e.g. of `vantorel stdio` against a scripted model endpoint.
//
//   fake-provider SCRIPT.json [--log FILE]
//
// Prints the port it listens on as one line on standard output, then serves
// until SIGINT or SIGTERM. With --log, each request is appended to FILE as
// one JSON line {"method","path","headers","body"} as it arrives. The script
// format is described with testing::parse_script (testing/scripted_http_server.h).
// When a body check of the script failed, the program names each failed
// check on standard error as it stops and exits with status 1. A provider
// request the real service would refuse is answered with that service's
// 400, as the scripted server answers it.

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>

#include "testing/scripted_http_server.h"

int main(int argc, char** argv) {
  std::string script_path;
  std::string log_path;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--log" && i + 1 < argc) {
      log_path = argv[++i];
    } else if (script_path.empty() && !arg.starts_with("--")) {
      script_path = arg;
    } else {
      std::cerr << "usage: fake-provider SCRIPT.json [--log FILE]\n";
      return 2;
    }
  }
  if (script_path.empty()) {
    std::cerr << "usage: fake-provider SCRIPT.json [--log FILE]\n";
    return 2;
  }
  std::ifstream in(script_path);
  if (!in) {
    std::cerr << "fake-provider: cannot read " << script_path << "\n";
    return 1;
  }
  std::stringstream text;
  text << in.rdbuf();
  auto json = nlohmann::json::parse(text.str(), nullptr, false);
  if (json.is_discarded()) {
    std::cerr << "fake-provider: " << script_path << " is not JSON\n";
    return 1;
  }
  auto script = vantorel::testing::parse_script(json);
  if (!script) {
    std::cerr << "fake-provider: " << script.error() << "\n";
    return 1;
  }

  // Signals are taken by sigwait below, never by the server's threads.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  // Declared before the server, which calls into them until it is gone.
  std::mutex log_mutex;
  std::ofstream log;
  vantorel::testing::ScriptedHttpServer server;
  for (auto& response : *script) server.enqueue(std::move(response));
  if (!log_path.empty()) {
    log.open(log_path, std::ios::app);
    if (!log) {
      std::cerr << "fake-provider: cannot write " << log_path << "\n";
      return 1;
    }
    server.set_on_request([&](const vantorel::testing::RecordedRequest& request) {
      std::lock_guard lock(log_mutex);
      log << request.to_json().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n" << std::flush;
    });
  }
  std::cout << server.port() << std::endl;

  int received = 0;
  sigwait(&signals, &received);
  const auto failed = server.failed_expectations();
  for (const auto& name : failed) std::cerr << "fake-provider: expectation failed: " << name << "\n";
  return failed.empty() ? 0 : 1;
}
