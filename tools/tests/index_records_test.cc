#include "tools/python_runtime/index_records.h"

#include <gtest/gtest.h>

namespace vantorel::tools::python_runtime {
namespace {

constexpr std::string_view kRecord =
    R"({"id":"a","index_url":"https://a/simple","region_hint":"global","priority":3,"consecutive_failures":0})";

std::string health_with_source(std::string_view source) {
  return R"({"version":1,"network_fingerprint_hash":"h","probe_target_projects":["pip"],"sources":[)" +
         std::string(source) + "]}";
}

TEST(IndexRecordsRead, HealthStateForms) {
  auto minimal =
      read_global_index_health_state(R"({"version":1,"network_fingerprint_hash":"","probe_target_projects":[],"sources":[]})");
  ASSERT_TRUE(minimal) << minimal.error();
  EXPECT_EQ(minimal->version, 1u);
  EXPECT_FALSE(minimal->probed_at);
  EXPECT_TRUE(minimal->sources.empty());

  auto positional = read_global_index_health_state(R"( [1,"h",["pip"],null,[]] )");
  ASSERT_TRUE(positional) << positional.error();
  EXPECT_EQ(positional->network_fingerprint_hash, "h");
  EXPECT_EQ(positional->probe_target_projects, std::vector<std::string>{"pip"});

  auto full = read_global_index_health_state(health_with_source(kRecord));
  ASSERT_TRUE(full) << full.error();
  ASSERT_EQ(full->sources.size(), 1u);
  EXPECT_EQ(full->sources[0].priority, 3);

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
  const std::string base = R"("network_fingerprint_hash":"","probe_target_projects":[],"sources":[])";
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

TEST(IndexRecordsRead, PolicyState) {
  EXPECT_FALSE(read_workspace_index_policy_state("{}"));
  EXPECT_FALSE(read_workspace_index_policy_state(R"({"VERSION":1})"));
  auto only_version = read_workspace_index_policy_state(R"({"version":7})");
  ASSERT_TRUE(only_version) << only_version.error();
  EXPECT_EQ(only_version->version, 7u);
  WorkspaceIndexPolicyState want;
  want.version = 7;
  EXPECT_EQ(*only_version, want);

  auto with_nulls = read_workspace_index_policy_state(
      R"({"version":1,"canonical_source_id":null,"selected_source_id":"pypi","last_success_at":12})");
  ASSERT_TRUE(with_nulls) << with_nulls.error();
  EXPECT_FALSE(with_nulls->canonical_source_id);
  EXPECT_EQ(with_nulls->selected_source_id, "pypi");
  EXPECT_EQ(with_nulls->last_success_at, 12u);
  EXPECT_FALSE(read_workspace_index_policy_state(R"({"version":1,"last_success_at":1.5})"));
}

TEST(IndexRecordsWrite, TableOrderWithNulls) {
  GlobalIndexHealthState state = fresh_global_index_health_state(
      {{"m", "https://m/simple", "cn-mainland", 0}}, "abc");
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

}  // namespace
}  // namespace vantorel::tools::python_runtime
