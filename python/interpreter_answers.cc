#include "python/interpreter_answers.h"

#include <system_error>
#include <utility>

#include "base/log.h"
#include "python/context.h"

namespace vantorel::python {

namespace stdfs = std::filesystem;

namespace {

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
  {
    base::MutexLock lock(mutex_);
    Slot& slot = slot_for(key);
    if (slot.identity == identity) last = slot.last;
    if (is_final(last) || slot.asking) return last;
    slot.asking = true;
  }
  // Started with no lock held; the question reports to the slot itself.
  try {
    machine_.background.spawn([self = shared_from_this(), venv] { (void)self->run_question(venv); });
  } catch (const std::system_error& ex) {
    base::log::warn(kLogTarget, "python-runtime:interpreter-question-not-started", {{"error", ex.what()}});
    base::MutexLock lock(mutex_);
    slot_for(key).asking = false;
    answered_.notify_all();
  }
  return last;
}

InterpreterCheck InterpreterAnswers::run_question(const stdfs::path& venv) {
  // The file as it is before the question is the one the answer speaks
  // for: one changed meanwhile no longer matches it and is asked again.
  const std::string identity = interpreter_identity(machine_.fs, venv);
  const InterpreterCheck check = ask_venv_interpreter(machine_, venv, std::nullopt, timeout_);
  base::MutexLock lock(mutex_);
  Slot& slot = slot_for(venv.string());
  slot.identity = identity;
  slot.last = check;
  slot.asking = false;
  ++slot.answered;
  answered_.notify_all();
  return check;
}

InterpreterCheck InterpreterAnswers::ask(const stdfs::path& venv, Take take) {
  const std::string identity = interpreter_identity(machine_.fs, venv);
  const std::string key = venv.string();
  {
    base::MutexLock lock(mutex_);
    const std::uint64_t before = slot_for(key).answered;
    while (true) {
      Slot& slot = slot_for(key);
      // An answer of this very file: remembered, or given by a question
      // that ended while this caller waited.
      const bool same_file = !identity.empty() && slot.identity == identity && slot.last;
      if (same_file && ((take == Take::kRemembered && is_final(slot.last)) || slot.answered != before)) {
        return *slot.last;
      }
      if (!slot.asking) {
        slot.asking = true;
        break;
      }
      // The question running may answer this caller too.
      answered_.wait(lock);
    }
  }
  return run_question(venv);
}

}  // namespace vantorel::python
