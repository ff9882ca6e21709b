#pragma once

#include <string>

#include "protocol/profile.h"

namespace vantorel::core::stdio {

// The settings of stdio mode. The program's entry fills every field; nothing
// on the command line or in the environment changes them.
struct StdioOptions {
  std::string name;            // program name, logged in the start line
  std::string lock_env_var;    // environment variable that names the lock file
  std::string lock_file_name;  // lock file name inside the per-user directory
  bool acquire_lock = true;    // take the single-instance lock
  bool spawn_backup_gc = true; // start the clean-up of old workspace backups
  // The process is the server's own: SIGTERM, SIGINT and SIGHUP end it in
  // order (runs cancelled, children's groups ended, exit 128 + the signal),
  // and so does a failing standard output (exit 1). Off for a server run
  // inside a test program.
  bool own_process = false;
  protocol::RuntimeProfile profile = protocol::RuntimeProfile::Local;
};

}  // namespace vantorel::core::stdio
