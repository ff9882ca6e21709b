#pragma once
// The commented file written when the configuration file does not exist yet.

#include <string_view>

namespace vantorel::config::store {

// Reads as the default configuration; the comments show the user how to add a
// provider. Ends with a line feed.
extern const std::string_view kDefaultConfigTemplate;

}  // namespace vantorel::config::store
