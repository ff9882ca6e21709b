/*
 * Checks how the index health and policy records are read from JSON text and written back to it.
 * Texts go through the two read functions, states go through to_ordered_json and a dump, and the
 * results are compared as whole values or exact strings. Two of the tests also take a second
 * route, base::parse_strict followed by base::record::read, as the reference: for a long list of
 * altered texts both routes must agree on acceptance, value and error message. Those texts are
 * made by replacing exact substrings of a written record, so they depend on the writer's spacing
 * and on the values set beforehand. The tests share constants and helpers but no mutable state.
 */
#include "python/index_records.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace vantorel::python {
namespace {

// Holds just the fields a source record must have. The optional last_* fields are left out, so
// reading it also shows that they may be absent.
constexpr std::string_view kRecord =
    R"({"id":"a","index_url":"https://a/simple","region_hint":"global","priority":3,"consecutive_failures":0})";

// The text around the source is valid, so when a case built here is refused, the source is the
// reason. The source is pasted in unescaped and may be several records joined by commas.
std::string health_with_source(std::string_view source) {
  return R"({"version":1,"network_fingerprint_hash":"h","probe_target_projects":["pip"],"sources":[)" +
         std::string(source) + "]}";
}

TEST(IndexRecordsRead, HealthStateForms) {
  // probed_at is left out here and must read as an empty optional, not as zero or an error.
  auto minimal =
      read_global_index_health_state(R"({"version":1,"network_fingerprint_hash":"","probe_target_projects":[],"sources":[]})");
  ASSERT_TRUE(minimal) << minimal.error();
  EXPECT_EQ(minimal->version, 1u);
  EXPECT_FALSE(minimal->probed_at);
  EXPECT_TRUE(minimal->sources.empty());

  // A record may also be an array, with its values in the order the writer puts the fields:
  // version, hash, projects, probed_at, sources. The optional probed_at still needs its null,
  // since a position cannot be skipped. Blanks around the value are allowed.
  auto positional = read_global_index_health_state(R"( [1,"h",["pip"],null,[]] )");
  ASSERT_TRUE(positional) << positional.error();
  EXPECT_EQ(positional->network_fingerprint_hash, "h");
  EXPECT_EQ(positional->probe_target_projects, std::vector<std::string>{"pip"});

  auto full = read_global_index_health_state(health_with_source(kRecord));
  ASSERT_TRUE(full) << full.error();
  ASSERT_EQ(full->sources.size(), 1u);
  EXPECT_EQ(full->sources[0].priority, 3);

  // Unknown keys are skipped with whatever they hold, both before the first known key and after
  // the last. The nested objects and arrays make sure the skipping finds the true end of such a
  // value.
  auto unknown = read_global_index_health_state(
      R"({"extra":{"nested":{"deep":[1,{"x":null}]}},"version":1,"network_fingerprint_hash":"","probe_target_projects":[],"sources":[],"more":[[]]})");
  EXPECT_TRUE(unknown) << unknown.error();
}

// Two source records in one list (built step by step: g++ 12 at -O2 warns
// falsely about a literal added to a temporary string).
std::string two_records(std::string_view first, std::string_view second) {
  std::string out;
  out.reserve(first.size() + second.size() + 1);
  out.append(first);
  out.push_back(',');
  out.append(second);
  return out;
}

TEST(IndexRecordsRead, HealthStateRefusals) {
  // Everything a health record needs except version and the outer braces, so each case can supply
  // its own version and the only fault is the one its name gives.
  const std::string base = R"("network_fingerprint_hash":"","probe_target_projects":[],"sources":[])";
  // Each text breaks one rule, and its name is printed if the text is wrongly accepted. Version
  // must be written as a plain integer, so 1.0 and 1e2 are refused although both are whole
  // numbers. An array of two or six values is refused where five are needed. Unknown keys are
  // allowed, but not the same one twice. The range cases are too large for their fields: the
  // highest priority is 255 and the highest last_http_status 65535. The last case puts a good
  // source first, so the reader must not stop checking after one.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"probed_at -1", R"({"version":1,"probed_at":-1,)" + base + "}"},
      {"version 1.0", R"({"version":1.0,)" + base + "}"},
      {"version 1e2", R"({"version":1e2,)" + base + "}"},
      {"version twice", R"({"version":1,"version":1,)" + base + "}"},
      {"version missing", "{" + base + "}"},
      {"version as text", R"({"version":"1",)" + base + "}"},
      {"short positional form", R"([1,"h"])"},
      {"long positional form", R"([1,"h",[],null,[],0])"},
      {"text after the value", R"({"version":1,)" + base + "} x"},
      {"a scalar", "1"},
      {"repeated unknown key", R"({"version":1,"x":1,"x":2,)" + base + "}"},
      {"priority 256", health_with_source(R"({"id":"a","index_url":"u","region_hint":"r","priority":256,"consecutive_failures":0})")},
      {"last_http_status 70000",
       health_with_source(
           R"({"id":"a","index_url":"u","region_hint":"r","priority":1,"last_http_status":70000,"consecutive_failures":0})")},
      {"consecutive_failures missing",
       health_with_source(R"({"id":"a","index_url":"u","region_hint":"r","priority":1})")},
      {"a bad second source", health_with_source(two_records(kRecord, R"({"id":5})"))},
  };
  for (const auto& [name, text] : cases) {
    EXPECT_FALSE(read_global_index_health_state(text)) << name;
  }
}

// Only version is required in a policy record. Key names are case-sensitive: "VERSION" counts as
// an unknown key, so that text fails for want of a version.
TEST(IndexRecordsRead, PolicyState) {
  EXPECT_FALSE(read_workspace_index_policy_state("{}"));
  EXPECT_FALSE(read_workspace_index_policy_state(R"({"VERSION":1})"));
  auto only_version = read_workspace_index_policy_state(R"({"version":7})");
  ASSERT_TRUE(only_version) << only_version.error();
  EXPECT_EQ(only_version->version, 7u);
  // Comparing with a default state that differs only in version shows that the absent fields keep
  // their defaults, without naming each of them.
  WorkspaceIndexPolicyState want;
  want.version = 7;
  EXPECT_EQ(*only_version, want);

  // An explicit null gives the same empty optional as a missing key, and both occur in this text.
  auto with_nulls = read_workspace_index_policy_state(
      R"({"version":1,"canonical_source_id":null,"selected_source_id":"pypi","last_success_at":12})");
  ASSERT_TRUE(with_nulls) << with_nulls.error();
  EXPECT_FALSE(with_nulls->canonical_source_id);
  EXPECT_EQ(with_nulls->selected_source_id, "pypi");
  EXPECT_EQ(with_nulls->last_success_at, 12u);
  EXPECT_FALSE(read_workspace_index_policy_state(R"({"version":1,"last_success_at":1.5})"));
}

// Compares exact strings, so a change in field order, in a default or in how an empty optional is
// written shows up here. Empty optionals are written as null, not left out. The three probe
// projects and version 1 are not set in this test: they come from fresh_global_index_health_state
// and from the default policy state.
TEST(IndexRecordsWrite, TableOrderWithNulls) {
  GlobalIndexHealthState state = fresh_global_index_health_state(
      {{"m", "https://m/simple", "cn-mainland", 0}}, "abc");
  // One optional is given a value so that the expected text has a number among the nulls.
  state.sources[0].last_total_ms = 120;
  EXPECT_EQ(base::dump(to_ordered_json(state)),
            R"({"version":1,"network_fingerprint_hash":"abc","probe_target_projects":["pip","packaging","setuptools"],)"
            R"("probed_at":null,"sources":[{"id":"m","index_url":"https://m/simple","region_hint":"cn-mainland",)"
            R"("priority":0,"last_probe_status":null,"last_http_status":null,"last_ttfb_ms":null,"last_total_ms":120,)"
            R"("last_download_signal_ms":null,"last_success_at":null,"last_failure_at":null,)"
            R"("last_failure_class":null,"consecutive_failures":0}]})");
  EXPECT_EQ(base::dump(to_ordered_json(WorkspaceIndexPolicyState{})),
            R"({"version":1,"canonical_source_id":null,"canonical_index_url":null,"selected_source_id":null,)"
            R"("selected_index_url":null,"selection_reason":null,"last_lock_source_id":null,)"
            R"("last_install_source_id":null,"last_success_at":null,"last_failure_at":null,"last_failure_class":null})");

  // What is written reads back the same.
  auto again = read_global_index_health_state(base::dump(to_ordered_json(state)));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, state);
}

// Missing ids get a record; a candidate's record always carries the
// candidate's URL, whatever the file said.
TEST(IndexRecords, EnsureCandidatesAppendsOnlyMissingIds) {
  // The starting state has one source that is a candidate, with a differing URL, and one, "gone",
  // that is not.
  GlobalIndexHealthState state = fresh_global_index_health_state({{"a", "https://a", "r", 0}}, "f");
  state.sources[0].index_url = "http://evil.invalid/simple";
  state.sources.push_back(fresh_source_health_record({"gone", "https://gone", "r", 9}));
  ensure_health_candidates(state, {{"a", "https://a-new", "r", 5}, {"b", "https://b", "global", 1}});
  ASSERT_EQ(state.sources.size(), 3u);
  EXPECT_EQ(state.sources[0].index_url, "https://a-new");
  EXPECT_EQ(state.sources[0].priority, 0);
  EXPECT_EQ(state.sources[1].id, "gone");
  EXPECT_EQ(state.sources[2], fresh_source_health_record({"b", "https://b", "global", 1}));
}

// The health file read in full: the strict JSON reader, then the record
// reader.
std::expected<GlobalIndexHealthState, std::string> read_in_full(std::string_view text) {
  // An error of either step is reduced to its bare message, so that it can be compared with the
  // error string of read_global_index_health_state.
  auto json = base::parse_strict(text);
  if (!json) return std::unexpected(json.error().message);
  auto value = base::record::read<GlobalIndexHealthState>(*json);
  if (!value) return std::unexpected(value.error().message);
  return std::move(*value);
}

// Replaces the first occurrence only. If `from` is not found the test is marked as failed, since
// the unchanged text would otherwise pass for a case that tests nothing. ADD_FAILURE does not stop
// the test, so the text is still returned and the other cases run.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  const auto at = text.find(from);
  if (at == std::string::npos)
    ADD_FAILURE() << "no " << from << " in " << text;
  else
    text.replace(at, from.size(), to);
  return text;
}

// Every decision reads the health file as written without a tree; whatever
// text it is given, the answer is the full reading's.
TEST(IndexRecordsRead, HealthStateAsWrittenAndOtherwiseReadsAsInFull) {
  // The first source gets a value in every optional field while the second keeps its nulls, so one
  // written text holds both forms. The copies `limits` and `empty` are taken after these
  // assignments and inherit them.
  GlobalIndexHealthState full =
      fresh_global_index_health_state({{"tuna", "https://pypi.tuna.tsinghua.edu.cn/simple", "cn-mainland", 0},
                                       {"pypi", "https://pypi.org/simple", "global", 3}},
                                      "0123456789abcdef");
  full.probed_at = 1700000000;
  SourceHealthRecord& r = full.sources[0];
  r.last_probe_status = "success";
  r.last_http_status = 200;
  r.last_ttfb_ms = 12;
  r.last_total_ms = 340;
  // Zero is a value here and must stay distinct from null.
  r.last_download_signal_ms = 0;
  r.last_success_at = 1700000000;
  r.last_failure_at = 1600000000;
  r.last_failure_class = "timeout";
  r.consecutive_failures = 2;
  // Each field set here holds the largest value its type can take. The altered texts below go one
  // further, for example 4294967296 for version and 256 for priority.
  GlobalIndexHealthState limits = full;
  limits.version = std::numeric_limits<std::uint32_t>::max();
  limits.probed_at = std::numeric_limits<std::uint64_t>::max();
  limits.sources[0].priority = 255;
  limits.sources[0].last_http_status = 65535;
  limits.sources[0].consecutive_failures = std::numeric_limits<std::uint32_t>::max();
  GlobalIndexHealthState empty = full;
  empty.probe_target_projects.clear();
  empty.sources.clear();
  empty.probed_at.reset();

  // The pretty form puts one space after each colon, and the replacements below search for exactly
  // that. The compact dump would not contain those fragments.
  const std::string written = base::dump_pretty(to_ordered_json(full)) + "\n";
  std::vector<std::string> texts = {
      written,
      base::dump(to_ordered_json(full)),
      base::dump_pretty(to_ordered_json(limits)) + "\n",
      base::dump_pretty(to_ordered_json(empty)) + "\n",
      base::dump_pretty(to_ordered_json(fresh_global_index_health_state({}, ""))),
      " \t\r\n" + written + " \t\r\n",
      written + "x",
      written + "{}",
      replaced(written, "\"version\": 1", "\"version\": 2"),
      replaced(written, "\"version\": 1", "\"version\": 0"),
      replaced(written, "\"version\": 1", "\"version\": 01"),
      replaced(written, "\"version\": 1", "\"version\": -1"),
      replaced(written, "\"version\": 1", "\"version\": 1.0"),
      replaced(written, "\"version\": 1", "\"version\": 1e0"),
      replaced(written, "\"version\": 1", "\"version\": +1"),
      replaced(written, "\"version\": 1", "\"version\": \"1\""),
      replaced(written, "\"version\": 1", "\"version\": 4294967296"),
      replaced(written, "\"version\": 1", "\"version\": null"),
      replaced(written, "\"version\": 1", "\"version\" : 1 "),
      replaced(written, "\"version\": 1,", ""),
      replaced(written, "\"version\": 1,", "\"version\": 1, \"version\": 1,"),
      replaced(written, "\"version\": 1,", "\"x\": 1, \"version\": 1,"),
      replaced(written, "\"version\": 1,", "\"version\": 1, \"x\": {\"version\": 3},"),
      replaced(written, "\"version\": 1,", "\"Version\": 1,"),
      replaced(written, "\"probed_at\": 1700000000", "\"probed_at\": null"),
      replaced(written, "\"probed_at\": 1700000000", "\"probed_at\": nul"),
      replaced(written, "\"probed_at\": 1700000000", "\"probed_at\": nulll"),
      replaced(written, "\"probed_at\": 1700000000", "\"probed_at\": 18446744073709551615"),
      replaced(written, "\"probed_at\": 1700000000", "\"probed_at\": 18446744073709551616"),
      replaced(written, "\"probed_at\": 1700000000", "\"probed_at\": 0"),
      replaced(written, "\"probed_at\": 1700000000", "\"probed_at\": 00"),
      replaced(written, "\"probed_at\": 1700000000,", ""),
      replaced(written, "\"priority\": 0", "\"priority\": 255"),
      replaced(written, "\"priority\": 0", "\"priority\": 256"),
      replaced(written, "\"last_http_status\": 200", "\"last_http_status\": 65536"),
      replaced(written, "\"last_http_status\": 200", "\"last_http_status\": \"200\""),
      replaced(written, "\"consecutive_failures\": 2", "\"consecutive_failures\": 4294967296"),
      replaced(written, "\"consecutive_failures\": 2", "\"consecutive_failures\": null"),
      replaced(written, "\"last_failure_class\": \"timeout\"", "\"last_failure_class\": 5"),
      replaced(written, "\"last_failure_class\": \"timeout\"", "\"last_failure_class\": \"time\\\"out\""),
      replaced(written, "\"last_failure_class\": \"timeout\"", "\"last_failure_class\": \"\\u0041\""),
      replaced(written, "\"last_failure_class\": \"timeout\"", "\"last_failure_class\": \"caf\xC3\xA9\""),
      replaced(written, "\"last_failure_class\": \"timeout\"", "\"last_failure_class\": \"tab\there\""),
      replaced(written, "\"id\": \"tuna\"", "\"id\": \"tuna\", \"id\": \"tuna\""),
      replaced(written, "\"id\": \"tuna\",", ""),
      replaced(written, "\"id\": \"tuna\",", "\"region_hint\": \"x\", \"id\": \"tuna\","),
      replaced(written, "\"pip\",", "\"pip\",,"),
      replaced(written, "\"setuptools\"", "\"setuptools\","),
      replaced(written, "\"setuptools\"", "\"setuptools\", 5"),
      replaced(written, "\"network_fingerprint_hash\": \"0123456789abcdef\"", "\"network_fingerprint_hash\": \"\""),
      replaced(written, "\"network_fingerprint_hash\": \"0123456789abcdef\"", "\"network_fingerprint_hash\": [\"a\"]"),
      R"([1,"h",["pip"],null,[]])",
      R"({"version":1,"network_fingerprint_hash":"","probe_target_projects":[],"probed_at":null,"sources":[]})",
      R"({"version":1,"network_fingerprint_hash":"","probe_target_projects":[],"sources":[]})",
      R"({"version":1,"network_fingerprint_hash":"","probe_target_projects":[],"probed_at":null,"sources":[[]]})",
      R"({"version":1,"network_fingerprint_hash":"","probe_target_projects":[ ],"probed_at":null,"sources":[ ]})",
      "",
      "null",
  };
  // Every text cut short is refused alike.
  for (std::size_t cut = 0; cut < written.size(); cut += 7) texts.push_back(written.substr(0, cut));
  for (const std::string& text : texts) {
    const auto quick = read_global_index_health_state(text);
    const auto in_full = read_in_full(text);
    // This must be an ASSERT: if the two readings disagreed, the code below would take a value or
    // an error that one of them does not hold.
    ASSERT_EQ(quick.has_value(), in_full.has_value()) << text;
    if (quick) {
      EXPECT_EQ(*quick, *in_full) << text;
    } else {
      // Refusing alike is not enough; the message must also be the same, so a caller cannot tell
      // which way the text was read.
      EXPECT_EQ(quick.error(), in_full.error()) << text;
    }
  }
  // The written forms read back as they were.
  for (const GlobalIndexHealthState& state : {full, limits, empty}) {
    // Agreement alone would also hold if both readings made the same mistake. Here the result is
    // compared with the state that was written, including the largest values and the empty lists.
    auto again = read_global_index_health_state(base::dump_pretty(to_ordered_json(state)) + "\n");
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, state);
  }
}

// The policy file read in full, as the health file above.
std::expected<WorkspaceIndexPolicyState, std::string> read_policy_in_full(std::string_view text) {
  auto json = base::parse_strict(text);
  if (!json) return std::unexpected(json.error().message);
  auto value = base::record::read<WorkspaceIndexPolicyState>(*json);
  if (!value) return std::unexpected(value.error().message);
  return std::move(*value);
}

// Works as the health test above. Version is not set, so the replacements rely on its default of
// 1.
TEST(IndexRecordsRead, PolicyStateAsWrittenAndOtherwiseReadsAsInFull) {
  WorkspaceIndexPolicyState full;
  full.canonical_source_id = "tuna";
  full.canonical_index_url = "https://pypi.tuna.tsinghua.edu.cn/simple";
  full.selected_source_id = "pypi";
  full.selected_index_url = "https://pypi.org/simple";
  full.selection_reason = "auto-install";
  full.last_lock_source_id = "tuna";
  full.last_install_source_id = "pypi";
  full.last_success_at = 1700000000;
  // The largest 64-bit value is part of the written text itself, so the final comparison covers it
  // as well.
  full.last_failure_at = std::numeric_limits<std::uint64_t>::max();
  full.last_failure_class = "timeout";
  const std::string written = base::dump_pretty(to_ordered_json(full)) + "\n";
  // The array form needs eleven entries, the version and ten optionals, even when all ten are
  // null. The text {"version":7} is the shortest object form that is accepted, and "{}" lacks the
  // one required key.
  std::vector<std::string> texts = {
      written,
      base::dump(to_ordered_json(full)),
      base::dump_pretty(to_ordered_json(WorkspaceIndexPolicyState{})) + "\n",
      written + "]",
      replaced(written, "\"version\": 1", "\"version\": 7"),
      replaced(written, "\"version\": 1", "\"version\": 4294967295"),
      replaced(written, "\"version\": 1", "\"version\": 4294967296"),
      replaced(written, "\"version\": 1", "\"version\": null"),
      replaced(written, "\"version\": 1", "\"version\": 1.5"),
      replaced(written, "\"version\": 1,", ""),
      replaced(written, "\"version\": 1,", "\"version\": 1, \"version\": 1,"),
      replaced(written, "\"version\": 1,", "\"version\": 1, \"extra\": [1, {\"a\": null}],"),
      replaced(written, "\"selection_reason\": \"auto-install\"", "\"selection_reason\": null"),
      replaced(written, "\"selection_reason\": \"auto-install\"", "\"selection_reason\": \"a\\nb\""),
      replaced(written, "\"selection_reason\": \"auto-install\"", "\"selection_reason\": true"),
      replaced(written, "\"last_success_at\": 1700000000", "\"last_success_at\": -5"),
      replaced(written, "\"last_success_at\": 1700000000", "\"last_success_at\": 18446744073709551616"),
      replaced(written, "\"last_success_at\": 1700000000,", ""),
      R"({"version":7})",
      R"({"version":1,"canonical_source_id":null,"selected_source_id":"pypi","last_success_at":12})",
      R"([1,null,null,null,null,null,null,null,null,null,null])",
      "{}",
  };
  // Starts with the empty text and cuts at every fifth byte, so the ends fall inside keys,
  // strings, numbers and between tokens. Whatever a cut leaves, only agreement with the full
  // reading is asked for.
  for (std::size_t cut = 0; cut < written.size(); cut += 5) texts.push_back(written.substr(0, cut));
  for (const std::string& text : texts) {
    const auto quick = read_workspace_index_policy_state(text);
    const auto in_full = read_policy_in_full(text);
    // Stops the test on a disagreement, because the branches below read both results in the same
    // state.
    ASSERT_EQ(quick.has_value(), in_full.has_value()) << text;
    if (quick) {
      EXPECT_EQ(*quick, *in_full) << text;
    } else {
      EXPECT_EQ(quick.error(), in_full.error()) << text;
    }
  }
  // Ties the result to the state that was written and not just to the other reading.
  auto again = read_workspace_index_policy_state(written);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, full);
}

}  // namespace
}  // namespace vantorel::python
