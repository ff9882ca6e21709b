#pragma once
// The record of one turn: "manifest.json" in the turn's directory, listing
// every file the turn changed in the order the changes were recorded.
//
// Written as indented JSON with the keys in the order declared here (two
// spaces per level, no newline after the closing brace). Read leniently:
// unknown keys are ignored and a "backup" that is missing or null is absent;
// every other key is required and an "op" other than "modify" or "create" is
// an error.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::tools::backup::manifest {

enum class ChangeOp {
  Modify,  // the file existed; its former content is saved under `backup`
  Create,  // the file did not exist before the change
};

struct Change {
  ChangeOp op = ChangeOp::Modify;
  std::string path;                   // canonical when it could be resolved
  std::optional<std::string> backup;  // "originals/<copy name>", relative to the turn directory

  bool operator==(const Change&) const = default;
};

struct Manifest {
  std::string turn_id;
  std::string started_at;  // whole seconds since the Unix epoch, as a decimal string
  std::vector<Change> changes;

  bool operator==(const Manifest&) const = default;
};

std::string to_text(const Manifest& manifest);

// The reader's message on failure (a JSON syntax error or a record error).
std::expected<Manifest, std::string> parse(std::string_view text);

}  // namespace vantorel::tools::backup::manifest
