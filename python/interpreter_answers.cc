#include "python/interpreter_answers.h"

#include <system_error>
#include <utility>

#include "base/log.h"
#include "python/context.h"

namespace vantorel::python {

namespace stdfs = std::filesystem;

namespace {

// How often a waiting caller looks at its own token.
constexpr auto kCancelLook = std::chrono::milliseconds(20);

bool is_final(const std::optional<InterpreterCheck>& check) {
  return check && check->answer != InterpreterAnswer::kUnanswered;
}

}  // namespace

std::string interpreter_identity(base::FileSystem& fs, const stdfs::path& venv) {
  const stdfs::path python = python_path_in_venv(venv);
  auto target = fs.stat(python);
  auto entry = fs.lstat(python);
  auto config = fs.stat(venv / "pyvenv.cfg");
  if (!target || !entry || !config) return {};
  return base::FileSignature::of(*target).text() + " | " + base::FileSignature::of(*entry).text() + " | " +
         base::FileSignature::of(*config).text();
}

std::shared_ptr<InterpreterAnswers> InterpreterAnswers::make(const base::Machine& machine,
                                                             std::chrono::milliseconds timeout) {
  return std::shared_ptr<InterpreterAnswers>(new InterpreterAnswers(machine, timeout));
}

InterpreterAnswers::Slot& InterpreterAnswers::slot_for(const std::string& venv) {
  if (slots_.size() >= kKept && !slots_.contains(venv)) {
    // A slot a question runs for stays: its question reports to it.
    std::erase_if(slots_, [](const auto& item) { return !item.second.asking; });
  }
  return slots_[venv];
}

std::optional<InterpreterCheck> InterpreterAnswers::known(const stdfs::path& venv) {
  const std::string identity = interpreter_identity(machine_.fs, venv);
  const std::string key = venv.string();
  // No file to ask (the caller has found none in place): nothing known.
  if (identity.empty()) return std::nullopt;
  std::optional<InterpreterCheck> last;
  auto askers = std::make_shared<base::QuestionAskers>();
  {
    base::MutexLock lock(mutex_);
    Slot& slot = slot_for(key);
    if (slot.identity == identity) last = slot.last;
    if (is_final(last) || slot.asking) return last;
    slot.asking = true;
    slot.askers = askers;
  }
  // Started with no lock held; the question reports to the slot itself,
  // and runs to its end for whoever asks later (an asker of its own that is
  // never cancelled).
  try {
    auto own = std::make_shared<std::optional<base::QuestionAskers::Asker>>(askers->join(nullptr));
    machine_.background.spawn(
        [self = shared_from_this(), venv, askers, own] { (void)self->run_question(venv, *askers); });
  } catch (const std::system_error& ex) {
    base::log::warn(kLogTarget, "python-runtime:interpreter-question-not-started", {{"error", ex.what()}});
    base::MutexLock lock(mutex_);
    Slot& slot = slot_for(key);
    slot.asking = false;
    slot.askers.reset();
    answered_.notify_all();
  }
  return last;
}

InterpreterCheck InterpreterAnswers::run_question(const stdfs::path& venv, const base::QuestionAskers& askers) {
  // The file as it is before the question is the one the answer speaks
  // for: one changed meanwhile no longer matches it and is asked again.
  const std::string identity = interpreter_identity(machine_.fs, venv);
  const InterpreterCheck check = ask_venv_interpreter(machine_, venv, askers.token(), timeout_);
  const bool given_up = askers.token().is_cancelled();
  base::MutexLock lock(mutex_);
  Slot& slot = slot_for(venv.string());
  slot.asking = false;
  slot.askers.reset();
  if (!given_up) {
    slot.identity = identity;
    slot.last = check;
    ++slot.answered;
  }
  answered_.notify_all();
  return check;
}

InterpreterCheck InterpreterAnswers::ask(const stdfs::path& venv, Take take, const base::CancellationToken* cancel) {
  const std::string identity = interpreter_identity(machine_.fs, venv);
  const std::string key = venv.string();
  const InterpreterCheck cancelled{InterpreterAnswer::kUnanswered, "cancelled"};
  const auto is_cancelled = [cancel] { return cancel && cancel->is_cancelled(); };
  std::shared_ptr<base::QuestionAskers> askers;
  std::optional<base::QuestionAskers::Asker> own;
  {
    base::MutexLock lock(mutex_);
    const std::uint64_t before = slot_for(key).answered;
    // The question this caller waits for, while it is counted as one of
    // its askers.
    std::shared_ptr<base::QuestionAskers> joined;
    std::optional<base::QuestionAskers::Asker> seat;
    while (true) {
      Slot& slot = slot_for(key);
      // An answer of this very file: remembered, or given by a question
      // that ended while this caller waited.
      const bool same_file = !identity.empty() && slot.identity == identity && slot.last;
      if (same_file && ((take == Take::kRemembered && is_final(slot.last)) || slot.answered != before)) {
        return *slot.last;
      }
      if (is_cancelled()) return cancelled;
      if (!slot.asking) {
        slot.asking = true;
        slot.askers = askers = std::make_shared<base::QuestionAskers>();
        own = askers->join(cancel);
        break;
      }
      // The question running may answer this caller too; one every asker
      // left is waited out (it ends at once) and asked again.
      if (slot.askers && slot.askers != joined) {
        seat.reset();
        joined = slot.askers;
        seat = joined->join(cancel);
      }
      answered_.wait_for(lock, kCancelLook);
    }
  }
  return run_question(venv, *askers);
}

}  // namespace vantorel::python
