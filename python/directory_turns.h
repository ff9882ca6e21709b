#pragma once
// One maker of a runtime host directory's environment at a time, within one
// server: every road that makes or repairs a directory's environment (a
// preparation, a resolution that computes a context itself) takes the
// directory's turn first and holds it until it is done, so that no two of
// them run uv lock or uv venv in one directory at once.
//
// A preparation's work waits for its turn holding no thread: it is queued
// and started on the background set when the turn comes. A caller that must
// answer with the result (a resolution, on its request's thread) waits on its
// own thread. Turns are given in the order they were asked for.
//
// One DirectoryTurns per PythonRuntimeState (core::Services holds that); a
// held Turn may outlive it (a preparation still running at shut-down). Every
// method may be called from any thread.

#include <functional>
#include <memory>
#include <string>

#include "base/task_set.h"

namespace vantorel::python {

class DirectoryTurns {
 public:
  struct Core;

  // A directory's turn, held until it is destroyed (or ended): then the
  // next one in line for that directory gets it.
  class Turn {
   public:
    Turn() = default;
    Turn(std::shared_ptr<Core> core, std::string key);
    Turn(Turn&& other) noexcept = default;
    Turn& operator=(Turn&& other) noexcept;
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    ~Turn();
    void end();

   private:
    std::shared_ptr<Core> core_;
    std::string key_;
  };

  explicit DirectoryTurns(base::TaskSet& background);

  // Runs `work` on the background set with the turn of `key`: started now
  // when no one holds it, else when every turn asked for before it ended
  // (then on the thread ending the last one, should no thread be startable).
  // Throws std::system_error when the background set cannot start it now;
  // nothing is queued then.
  void when_free(const std::string& key, std::function<void(Turn)> work);
  // The turn of `key`, waited for on the caller's thread.
  Turn wait(const std::string& key);

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace vantorel::python
