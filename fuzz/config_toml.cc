// The configuration file reader and writer: a file that reads is written
// and read back to the same configuration.

#include "config/toml_reader.h"
#include "config/toml_writer.h"
#include "fuzz/check.h"
#include "fuzz/targets.h"

namespace vantorel::fuzz {

void config_toml(std::string_view input) {
  (void)config::toml_to_json(input);
  auto config = config::parse_config_toml(input);
  if (!config) return;
  auto text = config::config_to_toml(*config);
  if (!text) return;  // values without a TOML form are refused, not written
  auto again = config::parse_config_toml(*text);
  VANTOREL_FUZZ_CHECK(again.has_value());
  VANTOREL_FUZZ_CHECK(*again == *config);
}

}  // namespace vantorel::fuzz
