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

// The largest id or method name of a request: each is echoed in the
// request's answers (every line of a run carries its id).
inline constexpr std::uint64_t kMaxNameBytes = std::uint64_t{64} << 10;

// "{what} of {size} bytes is larger than the limit of {max} bytes": the
// refusal of an input past its bound.
std::string too_large_text(std::string_view what, std::uint64_t size, std::uint64_t max);

}  // namespace vantorel::base
