/*
 * Converts a turn's manifest between its structs and JSON text. Writing builds an ordered JSON
 * tree by hand; reading checks the syntax first and then hands the tree to the record readers,
 * which go from manifest to change to operation. Both directions share one table of operation
 * names, so the spelling written is the spelling accepted.
 */
#include "tools/backup/manifest.h"

#include "base/json.h"
#include "base/record.h"

namespace vantorel::tools::backup::manifest {

namespace record = base::record;

namespace {

const record::Enum<ChangeOp>& ops() {
  static const record::Enum<ChangeOp> kOps({{"modify", ChangeOp::Modify}, {"create", ChangeOp::Create}});
  return kOps;
}

}  // namespace

record::Result<ChangeOp> read_value(const record::Input& in, record::As<ChangeOp>) { return ops().read(in); }

record::Result<Change> read_value(const record::Input& in, record::As<Change>) {
  static const auto kFields = record::Fields<Change>("Change")
                                  .required("op", &Change::op)
                                  .required("path", &Change::path)
                                  .optional("backup", &Change::backup);
  return kFields.read(in);
}

record::Result<Manifest> read_value(const record::Input& in, record::As<Manifest>) {
  static const auto kFields = record::Fields<Manifest>("Manifest")
                                  .required("turn_id", &Manifest::turn_id)
                                  .required("started_at", &Manifest::started_at)
                                  .required("changes", &Manifest::changes);
  return kFields.read(in);
}

std::string to_text(const Manifest& manifest) {
  // Starts as an array so that a turn without changes still writes an empty list, which the
  // required "changes" key needs when read back.
  base::OrderedJson changes = base::OrderedJson::array();
  for (const Change& change : manifest.changes) {
    base::OrderedJson item;
    item["op"] = ops().name_of(change.op);
    item["path"] = change.path;
    // An absent backup leaves the key out, so a created file has only "op" and "path" and reads
    // back equal.
    if (change.backup) item["backup"] = *change.backup;
    changes.push_back(std::move(item));
  }
  // The order of these assignments is the key order in the file.
  base::OrderedJson root;
  root["turn_id"] = manifest.turn_id;
  root["started_at"] = manifest.started_at;
  root["changes"] = std::move(changes);
  return base::dump_pretty(root);
}

std::expected<Manifest, std::string> parse(std::string_view text) {
  auto json = base::parse_strict(text);
  if (!json) return std::unexpected(json.error().message);
  auto read = record::read<Manifest>(*json);
  if (!read) return std::unexpected(read.error().message);
  return std::move(*read);
}

}  // namespace vantorel::tools::backup::manifest
