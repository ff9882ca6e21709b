#include <cstdio>
#include <exception>

#include "base/log.h"
#include "cli/commands.h"
#include "cli/process_setup.h"

int main(int argc, char** argv) {
  vantorel::cli::setup_process();
  vantorel::base::log::init_from_env();
  try {
    return vantorel::cli::run(argc, argv);
  } catch (const std::exception& ex) {
    std::fprintf(stderr, "error: internal error: %s\n", ex.what());
    return 1;
  }
}
