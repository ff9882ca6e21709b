#pragma once
// What a process of ours does when an allocation fails: it ends at once.
//
// Nothing unwinds through a half-built object: the standard library's own
// copies are not safe against a failing allocation (a variant holding a
// vector, as every message is, frees the half-built vector twice when an
// element's copy throws), so a std::bad_alloc caught and answered could
// leave freed memory in use. Instead every allocation through operator new
// (the runtime's containers, strings and JSON, the libraries built on
// them) that finds no memory calls a new-handler that writes one line,
// "error: out of memory", on standard error and leaves with
// kOutOfMemoryStatus, as at a crash; a process that keeps last words (the
// stdio server) answers what it can first, from a reserve, while the thread
// that met the failure waits and never unwinds. Files stay whole as after a kill
// (a session line is appended in one write and a torn tail is cut off by
// the next append; other files are replaced by a rename), the process
// groups of the children end with their guards (Linux), and the lock file
// is let go with the process.
//
// C libraries that allocate with malloc (libcurl, OpenSSL, iconv, the C
// library itself) report a failed allocation as an error value of the call
// that met it, which the runtime answers as any other failure of that call.

#include <chrono>
#include <cstddef>

namespace vantorel::base {

// The exit status of a process that ran out of memory (the "OS error" of
// the BSD exit codes), distinct from the runtime's others: 0, 1 (a failed
// request or output), 2 (usage), 41 (a second stdio server) and 128 + a
// signal.
inline constexpr int kOutOfMemoryStatus = 71;

// Installs the new-handler for the whole process, and loads now what
// unwinding needs later (the C library loads its unwinder on first use,
// which fails once memory is gone). For `main`, before any thread starts.
void end_process_when_memory_runs_out();

// Writes the line without allocating and leaves with kOutOfMemoryStatus.
// Safe on any thread, in a signal handler too.
[[noreturn]] void leave_out_of_memory() noexcept;

// How long the threads of a process with last words wait for them.
inline constexpr std::chrono::seconds kLastWordsTime{10};

// A process that can still answer for what it was doing when memory ran
// out (the stdio server: the requests it has read) keeps last words: a
// reserve of `reserve_bytes` of address space, taken now, and a thread of
// its own waiting in await_last_words. On the first allocation that fails,
// once the line is written, the reserve is given back and that thread
// wakes to do the work and leave the process. The thread whose allocation
// failed, and every one whose allocation fails later, waits meanwhile,
// holding what it holds and unwinding nothing, and leaves the process
// itself after kLastWordsTime: the process ends whatever the work meets.
// Without last words the process leaves at once. One set per process.
void keep_last_words(std::size_t reserve_bytes);
// Blocks until memory has run out (true: the caller says the last words
// and leaves the process) or the last words are forgotten (false).
bool await_last_words();
// Drops the last words and their reserve: the process leaves at once again,
// and await_last_words returns false.
void forget_last_words();

}  // namespace vantorel::base
