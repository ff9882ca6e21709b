// The configuration file reader and writer: a file that reads is written
// and read back to the same configuration. The two are compared through
// their written forms: a NaN value reads back as NaN, which never compares
// equal to itself.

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
  auto text_again = config::config_to_toml(*again);
  VANTOREL_FUZZ_CHECK(text_again.has_value());
  VANTOREL_FUZZ_CHECK(*text_again == *text);
}

}  // namespace vantorel::fuzz
