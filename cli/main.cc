#include "base/log.h"
#include "cli/commands.h"
#include "cli/process_setup.h"

int main(int argc, char** argv) {
  vantorel::cli::setup_process();
  vantorel::base::log::init_from_env();
  return vantorel::cli::run(argc, argv);
}
