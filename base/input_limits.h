#pragma once
// How much one input may make the runtime allocate at once.
//
// An allocation that fails ends the whole process (base/out_of_memory.h),
// so a size that an input decides (a request line, a file read whole, a
// result built from a file, a name echoed in an answer, a stored record)
// is checked against its bound before anything is allocated for it, and
// the one request that passes it is refused with its own error while every
// other goes on. The bounds sit far above what an ordinary session, file or
// request holds: they are there for the input no one meant, a sparse file
// of a terabyte or a line that never ends.
//
// Places with a bound of their own (the read tool's 8 MiB, a manifest's
// 1 MiB) keep it; these are for the rest.

#include <cstdint>
#include <string>
#include <string_view>

namespace vantorel::base {

// The largest request line, and the largest document taken in whole from
// outside without a bound of its own: a file named on the command line, a
// guidance document a tool reads, one stored record, a side file.
inline constexpr std::uint64_t kMaxInputBytes = std::uint64_t{64} << 20;

// The largest session file that is read whole: the conversation of a
// session with thousands of long turns stays far below it.
inline constexpr std::uint64_t kMaxStoredFileBytes = std::uint64_t{256} << 20;

// The most one model reply may make a run keep: its text, its reasoning
// (with the signatures and details that go back with it), the arguments of
// its tool calls, one event of its stream, and a body read whole (a refused
// call's error, a reply that is no event stream). No model answers with so
// much: an output limit of a hundred thousand tokens and more is still
// under a MiB of text, and a tool call that writes a large file a few MiB.
// A reply is held several times over while its run goes on (as it streams,
// as the finished message, in its event line, its stored record and the
// body of every later call), so the bound keeps one run's share of memory
// to a few hundred MiB; and at half of kMaxInputBytes, the stored record of
// a reply under it, quoted, still reads back.
inline constexpr std::uint64_t kMaxModelReplyBytes = std::uint64_t{32} << 20;

// The largest id or method name of a request: each is echoed in the
// request's answers (every line of a run carries its id).
inline constexpr std::uint64_t kMaxNameBytes = std::uint64_t{64} << 10;

// "{what} of {size} bytes is larger than the limit of {max} bytes": the
// refusal of an input past its bound.
std::string too_large_text(std::string_view what, std::uint64_t size, std::uint64_t max);

}  // namespace vantorel::base
