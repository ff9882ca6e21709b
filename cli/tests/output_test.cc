// Where the command line's output and input files are not plain files: a
// full device or a closed standard output must fail the command, and a
// pipe, FIFO or /dev/stdin named by --file is read to its end under the
// same cap as a regular file.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "cli/dispatch.h"
#include "cli/tests/cli_run.h"
#include "testing/harness.h"

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using cli_test::read_text;
using cli_test::write_text;
using namespace std::chrono_literals;

// The binary run by the shell as `"$0" ARGS...` inside `script`, so that
// the script can redirect its streams.
testing::RunResult run_in_shell(cli_test::CliRuns& cli, const std::string& script, std::vector<std::string> args,
                                const std::vector<std::string>& input = {}) {
  testing::ChildSpec spec = cli.box().spec(std::move(args), cli_test::loopback_only());
  std::vector<std::string> shell_args = {"-c", script, spec.program};
  shell_args.insert(shell_args.end(), spec.args.begin(), spec.args.end());
  spec.program = "/bin/sh";
  spec.args = std::move(shell_args);
  return testing::run_with_input(spec, input, 60s);
}

// Output that never reached standard output is a failure, whatever the
// command: the full device refuses it, and a closed standard output cannot
// take it.
TEST(CommandOutput, UnwritableOutputFailsWithTheReason) {
  cli_test::CliRuns cli;
  struct Case {
    std::string redirect;
    std::string reason;
  };
  const std::vector<Case> redirects = {{">/dev/full", "No space left on device"}, {">&-", "Bad file descriptor"}};
  const std::vector<std::vector<std::string>> commands = {{"version"},
                                                          {"config", "load", "--config-path", cli.at("c.toml")},
                                                          {"session", "list", "--sessions-dir", cli.at("s")}};
  for (const auto& r : redirects) {
    for (const auto& command : commands) {
      SCOPED_TRACE(r.redirect + " " + command.front() + " " + command.back());
      auto result = run_in_shell(cli, "\"$0\" \"$@\" " + r.redirect, command);
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.stderr_text, "error: cannot write output: " + r.reason + "\n");
    }
  }
  // What is written where it can be still ends with 0.
  auto fine = run_in_shell(cli, "\"$0\" \"$@\" >/dev/null", {"version"});
  EXPECT_EQ(fine.status, 0);
  EXPECT_EQ(fine.stderr_text, "");
}

// The stdio server whose standard output fails takes it as the end of the
// host: it ends with 1 instead of serving a host that hears nothing, while
// its input is still open.
TEST(CommandOutput, StdioEndsWhenItsOutputFails) {
  cli_test::CliRuns cli;
  for (const std::string redirect : {">/dev/full", ">&-"}) {
    SCOPED_TRACE(redirect);
    testing::ChildSpec spec = cli.box().spec({"stdio"}, cli_test::loopback_only());
    spec.args = {"-c", "exec \"$0\" \"$@\" " + redirect, spec.program, "stdio"};
    spec.program = "/bin/sh";
    auto child = testing::Child::start(spec);
    ASSERT_TRUE(child) << child.error();
    // The server may have met its failing output (its first line) and ended
    // before it reads this.
    (*child)->write_line(R"({"id":"1","method":"ping"})");
    EXPECT_EQ((*child)->wait(20s), 1) << (*child)->stderr_text();
    EXPECT_NE((*child)->stderr_until_end().find("stdout write error"), std::string::npos);
  }
}

// --file names a pipe (/dev/stdin, a FIFO): it is read to its end; a pipe
// longer than the cap is refused, naming the cap.
TEST(CommandOutput, FileOptionReadsPipesAndFifosUnderTheCap) {
  cli_test::CliRuns cli;
  const std::string original = cli.at("original.toml");
  auto r = cli.run({"config", "set-default", "--provider", "p1", "--config-path", original});
  ASSERT_EQ(r.status, 0) << r.stderr_text;
  r = cli.run({"config", "load", "--config-path", original});
  ASSERT_EQ(r.status, 0) << r.stderr_text;
  const std::string config = cli_test::out_text(r);
  write_text(cli.home() / "cfg.json", config);
  auto loaded = [&](const std::string& path) {
    auto l = cli.run({"config", "load", "--config-path", path});
    EXPECT_EQ(l.status, 0) << l.stderr_text;
    return cli_test::out_text(l);
  };

  const std::string from_stdin = cli.at("from-stdin.toml");
  r = run_in_shell(cli, "\"$0\" \"$@\" < " + cli.at("cfg.json"),
                   {"config", "save", "--file", "/dev/stdin", "--config-path", from_stdin});
  EXPECT_EQ(r.status, 0) << r.stderr_text;
  EXPECT_EQ(loaded(from_stdin), config);

  const fs::path fifo = cli.home() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] { write_text(fifo, config); });
  const std::string from_fifo = cli.at("from-fifo.toml");
  r = cli.run({"config", "save", "--file", fifo.string(), "--config-path", from_fifo});
  // A reader of our own lets the writer finish should the binary not have
  // opened the FIFO.
  const int release = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  writer.join();
  if (release >= 0) ::close(release);
  EXPECT_EQ(r.status, 0) << r.stderr_text;
  EXPECT_EQ(loaded(from_fifo), config);

  const std::string too_long = cli.at("too-long.json");
  r = run_in_shell(cli, "head -c " + std::to_string(cli::kMaxInputFileBytes + 1) + " /dev/zero | \"$0\" \"$@\"",
                   {"config", "save", "--file", "/dev/stdin", "--config-path", too_long});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.stderr_text, "error: cannot read file /dev/stdin: file is larger than " +
                               std::to_string(cli::kMaxInputFileBytes) + " bytes\n");
  EXPECT_FALSE(fs::exists(too_long));
}

}  // namespace
}  // namespace vantorel
