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
  protocol::RuntimeProfile profile = protocol::RuntimeProfile::Local;
};

}  // namespace vantorel::core::stdio
