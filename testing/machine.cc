#include "testing/machine.h"

namespace vantorel::testing {

base::Machine machine_with(const MachineParts& parts) {
  static base::TaskSet* const shared = new base::TaskSet;
  return base::Machine{
      parts.fs ? *parts.fs : base::default_file_system(), parts.clock ? *parts.clock : base::system_clock(),
      parts.processes ? *parts.processes : base::system_process_runner(),
      parts.background ? *parts.background : *shared, parts.env ? *parts.env : base::process_environment()};
}

}  // namespace vantorel::testing
