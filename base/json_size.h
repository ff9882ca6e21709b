#pragma once
// The text base::dump writes, written from a value taken apart on the way:
// for the few large texts (a model request, the final response of a run)
// that must not be held twice. Its length alone is base::dumped_size.

#include <cstddef>
#include <string>

#include "base/json.h"

namespace vantorel::base {

// The text dump writes, made from a value that is taken apart on the way:
// the text is written into room made once for all of it, and each item of
// an array member of the top-level object is freed once it is written, so
// a large body (a model request carrying a whole conversation) is held as
// a tree and as text together only one item at a time.
std::string dump_consuming(Json value);

}  // namespace vantorel::base
