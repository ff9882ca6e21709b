#pragma once
// What one server knows of the interpreters of its venvs: the last answer
// each venv's interpreter gave to ask_venv_interpreter, kept with what it
// speaks for (device, inode, size and times of the interpreter file, links
// followed, of the venv's entry leading to it and of its pyvenv.cfg), so
// that an interpreter replaced or changed since, or a venv made again, is
// asked again; and the one question that may be running for each venv.
//
// At most one question runs per venv at a time, whoever needs it: a status
// that finds no answer starts one behind it on the machine's background set
// and answers at once; a caller that must have the answer joins the
// question already running rather than start a second. A caller that waits
// stops at once when its token is cancelled, and a question every waiting
// caller left so is ended and tells nothing. Every question runs through
// the machine's process runner, whose owner ends its group at shut-down
// (the question then ends unanswered and publishes that).
//
// Thread-safe. Held by shared pointer: a question running behind a status
// keeps the memory it reports to.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/machine.h"
#include "base/mutex.h"
#include "base/question_askers.h"
#include "python/environment.h"

namespace vantorel::python {

// What an answer of the interpreter of `venv` speaks for, as it is now: the
// interpreter file (links followed), the entry in the venv that leads to it
// (a venv made again links the same interpreter anew) and the venv's
// pyvenv.cfg, without which the same file runs as another Python. One line
// that differs exactly where they do; empty when one of them cannot be
// looked at. Three stats, no run.
std::string interpreter_identity(base::FileSystem& fs, const std::filesystem::path& venv);

class InterpreterAnswers : public std::enable_shared_from_this<InterpreterAnswers> {
 public:
  // More venvs than any server serves: past it the answers of the venvs no
  // question runs for are forgotten.
  static constexpr std::size_t kKept = 1024;

  // Questions run on the seams and the background set of `machine`, which
  // must outlive every question (the services drain their set before the
  // seams go), each bounded by `timeout`.
  static std::shared_ptr<InterpreterAnswers> make(const base::Machine& machine, std::chrono::milliseconds timeout);

  // Never waits for the interpreter. The last answer of the venv's
  // interpreter file as it is now, an unanswered one included; nothing when
  // none is known. When none is known or the last gave no answer, a
  // question starts on the background set unless one runs for the venv
  // already (or no thread can be had: nothing is known then either).
  std::optional<InterpreterCheck> known(const std::filesystem::path& venv);

  // How a caller that waits takes what is remembered.
  enum class Take : std::uint8_t {
    kRemembered,  // a remembered answer that serves or is foreign stands
    kFresh,       // only a question asked from now on counts
  };
  // Blocks for one answer: with kRemembered a remembered final answer, else
  // the answer of the question running for the venv (waited for), else
  // the answer of a question asked on the caller's thread. One whose
  // `cancel` is cancelled meanwhile answers unanswered "cancelled" at once.
  InterpreterCheck ask(const std::filesystem::path& venv, Take take = Take::kRemembered,
                       const base::CancellationToken* cancel = nullptr);

 private:
  InterpreterAnswers(const base::Machine& machine, std::chrono::milliseconds timeout)
      : machine_(machine), timeout_(timeout) {}

  struct Slot {
    std::string identity;  // of the file the last answer came from
    std::optional<InterpreterCheck> last;
    bool asking = false;
    // Who waits for the question running (set while `asking`).
    std::shared_ptr<base::QuestionAskers> askers;
    // Counts the questions that ended, so a waiter knows its question did.
    std::uint64_t answered = 0;
  };
  // Asks on this thread and publishes the answer to the venv's slot, whose
  // question this caller owns (asking set by it, with `askers`); a question
  // given up by its askers publishes nothing.
  InterpreterCheck run_question(const std::filesystem::path& venv, const base::QuestionAskers& askers);
  // The venv's slot, made room for when the memory is full.
  Slot& slot_for(const std::string& venv) VANTOREL_REQUIRES(mutex_);

  const base::Machine machine_;
  const std::chrono::milliseconds timeout_;
  mutable base::Mutex mutex_;
  base::CondVar answered_;
  std::map<std::string, Slot> slots_ VANTOREL_GUARDED_BY(mutex_);
};

}  // namespace vantorel::python
