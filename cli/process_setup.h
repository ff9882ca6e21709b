#pragma once

namespace vantorel::cli {

// Process-wide settings made once at the start of main: a closed pipe and a
// write past a file-size limit (ulimit -f, prlimit --fsize, set before the
// start or on the running process) are error values (EPIPE, EFBIG) instead
// of fatal signals (SIGPIPE and SIGXFSZ ignored; every program the runtime
// starts gets them back at their defaults, base/process.h), and descriptors
// inherited from the parent beyond the three standard ones are marked
// close-on-exec so that no child we start inherits them. Every descriptor the
// program opens itself is opened close-on-exec.
void setup_process();

}  // namespace vantorel::cli
