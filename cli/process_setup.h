#pragma once

namespace vantorel::cli {

// Process-wide settings made once at the start of main: a closed pipe is an
// error value instead of a fatal signal (SIGPIPE ignored), and descriptors
// inherited from the parent beyond the three standard ones are marked
// close-on-exec so that no child we start inherits them. Every descriptor the
// program opens itself is opened close-on-exec.
void setup_process();

}  // namespace vantorel::cli
