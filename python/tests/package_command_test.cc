/*
 * Table-driven checks for four functions that sort package tool activity into kinds and failures
 * into class names. One classifier takes a program with its argument vector, another takes a whole
 * command line, and both return an empty optional when the input is not recognised. The failure
 * checks work on uv's error text and then test which class names count as network trouble. The
 * tables keep no shared state, so rows can be added on their own.
 */
#include "python/package_command.h"

#include <gtest/gtest.h>

namespace vantorel::python {
namespace {

using Kind = PythonPackageCommandKind;
using Args = std::vector<std::string>;

TEST(ClassifyPythonPackageProcess, Table) {
  struct Case {
    const char* program;
    Args args;
    std::optional<Kind> want;
  };
  // The program name must equal uv once outer whitespace is removed: " uv\t" passes, while "UV",
  // "uvx" and a full path do not. The first argument picks the kind, and pip counts only when
  // followed by install. A bare pip install is accepted here, unlike in the command-line table
  // below.
  const Case cases[] = {
      {"uv", {"pip", "install", "x"}, Kind::Install},
      {" uv\t", {"pip", "install"}, Kind::Install},
      {"uv", {"pip"}, std::nullopt},
      {"uv", {"pip", "uninstall", "x"}, std::nullopt},
      {"uv", {"sync"}, Kind::Lock},
      {"uv", {"lock", "--upgrade"}, Kind::Lock},
      {"uv", {"add", "x"}, Kind::Lock},
      {"uv", {"remove", "x"}, Kind::Lock},
      {"uv", {"run", "--", "ruff"}, Kind::RuntimeExec},
      {"uv", {"venv"}, Kind::RuntimeExec},
      {"uv", {}, std::nullopt},
      {"uv", {"tool", "install", "x"}, std::nullopt},
      {"/usr/bin/uv", {"pip", "install", "x"}, std::nullopt},
      {"UV", {"sync"}, std::nullopt},
      {"uvx", {"sync"}, std::nullopt},
      {"pip", {"install", "x"}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(classify_python_package_process(c.program, c.args), c.want) << c.program << " " << c.args.size();
  }
}

TEST(ClassifyPythonPackageCommand, Table) {
  struct Case {
    const char* line;
    std::optional<Kind> want;
  };
  // Words are matched whole, so "uv syncx" is not sync. Install, add and remove need something
  // after them, while sync, lock, run and venv may stand alone. A redirect, pipe, separator,
  // backtick, dollar sign or inner newline makes the result empty, even when the line begins with
  // a valid install.
  const Case cases[] = {
      {"uv pip install requests", Kind::Install},
      {"  uv pip install -r requirements.txt  ", Kind::Install},
      {"uv pip install", std::nullopt},
      {"uv sync", Kind::Lock},
      {"uv lock", Kind::Lock},
      {"uv sync --frozen", Kind::Lock},
      {"uv lock --upgrade", Kind::Lock},
      {"uv syncx", std::nullopt},
      {"uv add numpy", Kind::Lock},
      {"uv add", std::nullopt},
      {"uv remove numpy", Kind::Lock},
      {"uv run", Kind::RuntimeExec},
      {"uv run python x.py", Kind::RuntimeExec},
      {"uv venv", Kind::RuntimeExec},
      {"uv venv .venv", Kind::RuntimeExec},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"uv pip install -r requirements.txt > log", std::nullopt},
      {"uv pip install x | tee log", std::nullopt},
      {"uv pip install x && echo ok", std::nullopt},
      {"uv pip install x; ls", std::nullopt},
      {"uv pip install < list", std::nullopt},
      {"uv pip install `cat list`", std::nullopt},
      {"uv pip install $PKG", std::nullopt},
      {"uv pip install x\nls", std::nullopt},
      {"python -m pip install x", std::nullopt},
      {"/usr/bin/uv sync", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(classify_python_package_command(c.line), c.want) << '"' << c.line << '"';
  }
}

TEST(ClassifyUvFailure, FirstMatchingRowWins) {
  struct Case {
    const char* text;
    std::optional<std::string> want;
  };
  // Several texts match more than one class, so the order of the checks decides. "package not
  // found after the request timed out" is semantic, and the SSL handshake text that also timed out
  // is tls, so both classes must be tried before timeout. "Timed Out" shows that letter case is
  // ignored.
  const Case cases[] = {
      {"error: Failed to fetch: `https://x/simple/y/`\n  Caused by: connection reset by peer", "server"},
      {"package not found after the request timed out", "semantic"},
      {"× No solution found when resolving dependencies", "semantic"},
      {"HTTP status client error (404 Not Found)", "semantic"},
      {"invalid peer certificate: UnknownIssuer", "tls"},
      {"SSL handshake failed; operation timed out", "tls"},
      {"error: Request failed after 3 retries: operation Timed Out", "timeout"},
      {"dns error: failed to lookup address", "dns"},
      {"Name or service not known", "dns"},
      {"HTTP status server error (503 Service Unavailable)", "server"},
      {"error: connection refused", "server"},
      {"network is unreachable", "server"},
      {"error: failed to send request", "server"},
      {"Permission denied (os error 13)", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(classify_uv_failure(c.text), c.want) << c.text;
  }
}

TEST(IsNetworkFailureClass, OnlyTheSixNetworkClasses) {
  for (const char* c : {"dns", "tls", "server", "network", "timeout", "connect"}) EXPECT_TRUE(is_network_failure_class(c));
  // The comparison is exact, so "Timeout" is refused although "timeout" is accepted. The class
  // semantic is a real result of classify_uv_failure, yet it does not count as a network failure.
  for (const char* c : {"semantic", "not-found", "rate-limit", "http", "", "Timeout"})
    EXPECT_FALSE(is_network_failure_class(c));
}

}  // namespace
}  // namespace vantorel::python
