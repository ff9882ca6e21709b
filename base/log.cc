#include "base/log.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

// The logging library is compiled here, in its header-only form, rather than
// mapped from its shared library at every start: this is the one file of the
// program that uses it.
#undef SPDLOG_COMPILED_LIB
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include "base/mutex.h"
#include "base/quote.h"
#include "base/text.h"

namespace vantorel::base::log {

namespace {

struct Directive {
  std::string target;  // empty: the default level
  Level level;
};

struct State {
  SharedMutex mutex;
  std::vector<Directive> directives VANTOREL_GUARDED_BY(mutex){{"", Level::Info}};
  std::shared_ptr<spdlog::logger> logger VANTOREL_GUARDED_BY(mutex);
};

State& state() {
  static State s;
  return s;
}

std::optional<Level> parse_level(std::string_view word) {
  std::string w = ascii_lower(trim(word));
  if (w == "trace") return Level::Trace;
  if (w == "debug") return Level::Debug;
  if (w == "info") return Level::Info;
  if (w == "warn" || w == "warning") return Level::Warn;
  if (w == "error") return Level::Error;
  if (w == "off") return Level::Off;
  return std::nullopt;
}

// A target in its short form, in two pieces (its first component's short
// name, then the rest): "vantorel_tools::run_process" -> {"tools",
// "::run_process"}, "vantorel_cli_core::handler" -> {"core", "::handler"};
// a short target is its own short form. The long names are those the
// components go by outside this code base.
std::pair<std::string_view, std::string_view> short_form(std::string_view target) {
  constexpr std::string_view kPrefix = "vantorel_";
  const std::size_t end = std::min(target.find("::"), target.size());
  std::string_view head = target.substr(0, end);
  const std::string_view rest = target.substr(end);
  if (head == "vantorel_cli_core") {
    head = "core";
  } else if (head.starts_with(kPrefix) && head.size() > kPrefix.size()) {
    head.remove_prefix(kPrefix.size());
  }
  return {head, rest};
}

std::string short_target(std::string_view target) {
  auto [head, rest] = short_form(target);
  std::string out(head);
  out.append(rest);
  return out;
}

std::optional<std::vector<Directive>> parse_directives(std::string_view text) {
  std::vector<Directive> out;
  bool has_default = false;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    std::string_view part = trim(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (!part.empty()) {
      std::size_t eq = part.find('=');
      if (eq == std::string_view::npos) {
        if (auto level = parse_level(part)) {
          out.push_back({"", *level});
          has_default = true;
        } else {
          // A bare target name enables everything for it.
          out.push_back({short_target(part), Level::Trace});
        }
      } else {
        auto level = parse_level(part.substr(eq + 1));
        std::string target(trim(part.substr(0, eq)));
        if (!level || target.empty()) return std::nullopt;
        out.push_back({short_target(target), *level});
      }
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (out.empty()) return std::nullopt;
  // Without an explicit default, targets not named keep the default level:
  // a directive for one component (or for a name that is no component at
  // all) must not silence the others, errors included.
  if (!has_default) out.push_back({"", Level::Info});
  return out;
}

std::shared_ptr<spdlog::logger> make_logger(bool colour) {
  auto sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(colour ? spdlog::color_mode::automatic
                                                                            : spdlog::color_mode::never);
  auto logger = std::make_shared<spdlog::logger>("vantorel", sink);
  logger->set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%5l%$ %v", spdlog::pattern_time_type::utc);
  logger->set_level(spdlog::level::trace);
  logger->flush_on(spdlog::level::trace);
  return logger;
}

// Whether `directive` (a short target) names `target` or a target above it;
// the target is compared in its short form, without building it.
bool target_matches(std::string_view directive, std::string_view target) {
  if (directive.empty()) return true;
  const auto [head, rest] = short_form(target);
  if (directive.size() <= head.size()) return directive == head;
  if (!directive.starts_with(head)) return false;
  const std::string_view more = directive.substr(head.size());
  if (!rest.starts_with(more)) return false;
  return rest.size() == more.size() || rest.substr(more.size()).starts_with("::");
}

}  // namespace

bool set_filter(std::string_view text) {
  auto parsed = parse_directives(text);
  WriterLock lock(state().mutex);
  if (parsed) {
    state().directives = std::move(*parsed);
    return true;
  }
  state().directives = {{"", Level::Info}};
  return false;
}

void init(const Environment& env) {
  set_filter(env.get("VANTOREL_LOG").value_or("info"));
  auto logger = make_logger(env.get_or_empty("NO_COLOR").empty());
  WriterLock lock(state().mutex);
  state().logger = std::move(logger);
}

bool enabled(Level level, std::string_view target) {
  ReaderLock lock(state().mutex);
  // The most specific matching directive wins.
  const Directive* best = nullptr;
  for (const auto& d : state().directives) {
    if (target_matches(d.target, target) && (best == nullptr || d.target.size() >= best->target.size())) best = &d;
  }
  Level threshold = best ? best->level : Level::Info;
  return threshold != Level::Off && level >= threshold;
}

std::string render(std::string_view message, std::initializer_list<Field> fields) {
  std::string line;
  line.reserve(message.size() + 32);
  line.append(message);
  for (const auto& f : fields) {
    line.append(" ").append(f.key).append("=");
    // Quoting and escaping keep a value (a host-supplied id, a child's
    // output) from forging a log line of its own.
    line.append(log_value(f.value));
  }
  return line;
}

void write(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields) {
  if (level == Level::Off || !enabled(level, target)) return;
  std::string line = render(message, fields);
  std::shared_ptr<spdlog::logger> logger;
  {
    ReaderLock lock(state().mutex);
    logger = state().logger;
  }
  if (!logger) {
    static std::once_flag once;
    std::call_once(once, [] {
      WriterLock lock(state().mutex);
      if (!state().logger) state().logger = make_logger(/*colour=*/true);
    });
    ReaderLock lock(state().mutex);
    logger = state().logger;
  }
  static constexpr spdlog::level::level_enum kLevels[] = {spdlog::level::trace, spdlog::level::debug,
                                                          spdlog::level::info, spdlog::level::warn,
                                                          spdlog::level::err};
  try {
    logger->log(kLevels[static_cast<int>(level)], "{}", line);
  } catch (...) {
    // Logging must never take the caller down.
  }
}

}  // namespace vantorel::base::log
