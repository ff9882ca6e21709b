#pragma once
// A stdio server in the test's own process, on its own thread over two
// pipes, wired as the test says (an injected route, services, a thread
// starter that refuses). Test programs only.

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "core/stdio/server.h"

namespace vantorel::core::stdio {

// A server running on its own thread over two pipes. Without a route the
// real router serves; without a services factory the server makes its own.
class InProcessServer {
 public:
  InProcessServer(std::function<Response(Request, const handler::RouterContext&)> route,
                  std::chrono::milliseconds shutdown_wait,
                  std::function<std::shared_ptr<Services>(protocol::LineSender)> make_services = {})
      : InProcessServer([&] {
          ServerWiringOptions wiring;
          wiring.shutdown_wait = shutdown_wait;
          wiring.route = std::move(route);
          wiring.make_services = std::move(make_services);
          return wiring;
        }()) {}
  // Everything but the streams as `wiring` says.
  explicit InProcessServer(ServerWiringOptions wiring) {
    EXPECT_EQ(::pipe(in_), 0);
    EXPECT_EQ(::pipe(out_), 0);
    StdioOptions options;
    options.name = "vantorel";
    options.acquire_lock = false;
    options.spawn_backup_gc = false;
    wiring.input_fd = in_[0];
    wiring.output_fd = out_[1];
    done_ = std::async(std::launch::async,
                       [options, wiring = std::move(wiring)] { return run_stdio_with_wiring(options, wiring); });
  }
  ~InProcessServer() {
    close_input();
    if (done_.valid()) done_.wait();
    for (int fd : {in_[0], out_[0], out_[1]}) ::close(fd);
  }

  void write_line(const std::string& line) {
    std::string data = line + "\n";
    ASSERT_EQ(::write(in_[1], data.data(), data.size()), static_cast<ssize_t>(data.size()));
  }
  // Writes `data` whole, however many writes the pipe takes.
  void write_raw(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::write(in_[1], data.data(), data.size());
      if (n <= 0) {
        ADD_FAILURE() << "write failed";
        return;
      }
      data.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  void close_input() {
    if (in_[1] >= 0) ::close(in_[1]);
    in_[1] = -1;
  }
  std::optional<std::string> read_line(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) return std::nullopt;
      pollfd p{out_[0], POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) return std::nullopt;
      char buf[4096];
      ssize_t n = ::read(out_[0], buf, sizeof buf);
      if (n <= 0) return std::nullopt;
      buffer_.append(buf, static_cast<std::size_t>(n));
    }
  }
  // The server's report, or nullopt when it has not ended within `timeout`.
  std::optional<ShutdownReport> finished(std::chrono::milliseconds timeout) {
    if (done_.wait_for(timeout) != std::future_status::ready) return std::nullopt;
    return done_.get();
  }

 private:
  int in_[2] = {-1, -1};
  int out_[2] = {-1, -1};
  std::string buffer_;
  std::future<ShutdownReport> done_;
};

}  // namespace vantorel::core::stdio
