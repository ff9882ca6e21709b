// Stored session files: reading never fails as a whole and never throws;
// every record read is written back by the store's own line writer and read
// again to the same record (what the store writes it can read); cutting a
// batch left open at the end, as the next append does, loses no committed
// record.

#include "base/json.h"
#include "fuzz/check.h"
#include "fuzz/targets.h"
#include "session/records.h"

namespace vantorel::fuzz {

void session_records(std::string_view input) {
  session::ParsedSession parsed = session::parse_session_text(input);

  std::string rewritten;
  for (const auto& rec : parsed.records) {
    rewritten += session::record_line(rec);
    rewritten += '\n';
  }
  session::ParsedSession again = session::parse_session_text(rewritten);
  VANTOREL_FUZZ_CHECK(again.skipped.empty());
  VANTOREL_FUZZ_CHECK(!again.torn_tail_bytes);
  VANTOREL_FUZZ_CHECK(again.uncommitted_records == 0);
  VANTOREL_FUZZ_CHECK(again.records.size() == parsed.records.size());
  for (std::size_t i = 0; i < again.records.size(); ++i) {
    VANTOREL_FUZZ_CHECK(again.records[i].record_id == parsed.records[i].record_id);
    VANTOREL_FUZZ_CHECK(again.records[i].ts == parsed.records[i].ts);
    VANTOREL_FUZZ_CHECK(again.records[i].message == parsed.records[i].message);
  }

  // The same records framed as one committed batch read the same.
  std::string framed;
  session::RecordFrame frame{"b", false};
  for (std::size_t i = 0; i < parsed.records.size(); ++i) {
    frame.commit = i + 1 == parsed.records.size();
    framed += session::record_line(parsed.records[i], &frame);
    framed += '\n';
  }
  VANTOREL_FUZZ_CHECK(session::parse_session_text(framed).records.size() == parsed.records.size());

  if (parsed.uncommitted_tail_offset) {
    VANTOREL_FUZZ_CHECK(*parsed.uncommitted_tail_offset <= input.size());
    session::ParsedSession cut = session::parse_session_text(input.substr(0, *parsed.uncommitted_tail_offset));
    VANTOREL_FUZZ_CHECK(!cut.uncommitted_tail_offset);
    VANTOREL_FUZZ_CHECK(cut.records.size() == parsed.records.size());
  }
}

}  // namespace vantorel::fuzz
