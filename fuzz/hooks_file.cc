// The hooks file reader.

#include "fuzz/targets.h"
#include "hooks/parse.h"

namespace vantorel::fuzz {

void hooks_file(std::string_view input) { (void)hooks::parse_hooks_file(input); }

}  // namespace vantorel::fuzz
