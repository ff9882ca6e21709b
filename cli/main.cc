#include <cstdio>
#include <cstdlib>
#include <exception>

#include "base/environment.h"
#include "base/log.h"
#include "base/out_of_memory.h"
#include "cli/commands.h"
#include "cli/dispatch.h"
#include "cli/process_setup.h"

int main(int argc, char** argv) {
  // First: every allocation after this one that fails ends the process with
  // its line, on every thread.
  vantorel::base::end_process_when_memory_runs_out();
  vantorel::cli::setup_process();
  // The environment is read once, here, before any thread starts.
  vantorel::base::log::init(vantorel::base::process_environment());
  int status = 0;
  try {
    status = vantorel::cli::run(argc, argv);
  } catch (const std::exception& ex) {
    vantorel::cli::leave_with_internal_error(ex.what());
  }
  if (status == 0) vantorel::cli::finish_output();
  // A request may have left threads behind (the session store's background
  // reconciliation) that still log: leave without running static
  // destructors under them.
  std::fflush(nullptr);
  std::_Exit(status);
}
