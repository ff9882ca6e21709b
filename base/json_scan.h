#pragma once
// The one scan of a JSON string's plain bytes, shared by the reader (which
// must refuse a raw control character wherever it stands in a string) and
// the writer (which must escape every one). Long texts are mostly such
// runs, so the scan takes them in blocks; a block is tested for every byte
// below 0x20, '"' and '\\' whatever its place, the same on every processor.

namespace vantorel::base {

// The first byte in [at, end) that a JSON string cannot hold as it is: a
// control character (any byte below 0x20), '"' or '\\'; `end` when there is
// none. Reads no byte outside [at, end). Sixteen bytes at a time with
// SSE2 on x86-64 and NEON on Arm, eight at a time in a word elsewhere.
const char* json_plain_run_end(const char* at, const char* end);

// The same scan a word of eight bytes at a time with no vector
// instructions: what a processor without either takes. Offered so that
// the tests check it beside the form this build uses.
const char* json_plain_run_end_portable(const char* at, const char* end);

}  // namespace vantorel::base
