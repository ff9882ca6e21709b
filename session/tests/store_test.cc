#include <sys/stat.h>

#include <functional>
#include <map>
#include <regex>

#include "base/input_limits.h"
#include "base/json.h"
#include "base/paths.h"
#include "session/cache.h"
#include "session/records.h"
#include "session/tests/fixture.h"

namespace vantorel::session::test {
namespace {

using ai::types::Message;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::string text_of(const Message& m) { return std::get<std::string>(std::get<Message::User>(m.value).content.value); }

TEST_F(StoreTest, AppendWritesOneExactLine) {
  auto id = store().append("chat 1/ü", user("hi"));
  ASSERT_TRUE(id) << id.error().message;
  EXPECT_EQ(id->size(), 36u);
  std::string text = read(sessions_ / "chat_1__.jsonl");
  std::regex line("^\\{\"record_id\":\"" + *id +
                  "\",\"ts\":\"\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z\",\"message\":\\{\"content\":\"hi\","
                  "\"role\":\"user\"\\}\\}\n$");
  EXPECT_TRUE(std::regex_match(text, line)) << text;
}

TEST_F(StoreTest, AppendAllWritesEveryMessageInOrder) {
  auto ids = store().append_all("s", {user("a"), user("b"), user("c")});
  ASSERT_TRUE(ids);
  ASSERT_EQ(ids->size(), 3u);
  EXPECT_NE((*ids)[0], (*ids)[1]);
  auto records = store().load_stored_records("s");
  ASSERT_TRUE(records);
  ASSERT_EQ(records->size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ((*records)[i].record_id, (*ids)[i]);
  EXPECT_EQ((*records)[2].message["content"], "c");

  auto none = store().append_all("empty", std::vector<Message>{});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_TRUE(fs::exists(sessions_ / "empty.jsonl"));
  EXPECT_EQ(read(sessions_ / "empty.jsonl"), "");
  EXPECT_TRUE(store().exists("empty"));
  EXPECT_FALSE(store().exists("other"));
}

TEST_F(StoreTest, LoadingSkipsAndToleratesCrlfAndBlankLines) {
  write(sessions_ / "s.jsonl",
        "{\"ts\":\"t0\",\"message\":{\"role\":\"user\",\"content\":\"m0\"}}\r\n   \n"
        "{\"ts\":\"t1\",\"message\":{\"role\":\"user\",\"content\":\"m1\"}}\n"
        "{\"record_id\":\"r2\",\"ts\":\"t2\",\"message\":{\"role\":\"user\",\"content\":\"m2\"}}\n");
  auto all = store().load("s");
  ASSERT_TRUE(all) << all.error().message;
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ(text_of((*all)[0]), "m0");
  auto tail = store().load_ui_records("s", 2);
  ASSERT_TRUE(tail);
  ASSERT_EQ(tail->size(), 1u);
  EXPECT_EQ(base::dump(Json((*tail)[0])), R"({"message":{"content":"m2","role":"user"},"record_id":"r2","ts":"t2"})");
  EXPECT_TRUE(store().load_ui_records("s", 9)->empty());
  EXPECT_TRUE(store().load("missing")->empty());
}

TEST_F(StoreTest, ALineThatCannotBeReadIsSkippedNeverTheSession) {
  // One bad line (not JSON, or a message that does not decode) costs that
  // line: the session loads, continues and forks. Every reader counts the
  // same records.
  write(sessions_ / "s.jsonl",
        "{\"ts\":\"t0\",\"message\":{\"role\":\"user\",\"content\":\"m0\"}}\nnot json\n"
        "{\"ts\":\"t1\",\"message\":{\"role\":\"robot\",\"content\":\"m1\"}}\n"
        "{\"ts\":\"t2\",\"message\":{\"role\":\"user\",\"content\":\"m2\"}}\n");
  EXPECT_EQ(store().load_stored_records("s")->size(), 2u);
  auto loaded = store().load("s");
  ASSERT_TRUE(loaded) << loaded.error().message;
  ASSERT_EQ(loaded->size(), 2u);
  EXPECT_EQ(text_of((*loaded)[1]), "m2");
  ASSERT_TRUE(store().append("s", user("m3")));
  EXPECT_EQ(store().load("s")->size(), 3u);
  ASSERT_TRUE(store().fork("s", "f", 99));
  EXPECT_EQ(store().load("f")->size(), 3u);
}

TEST_F(StoreTest, EditKeepsTheIdReplacesTheTimeAndCutsTheRest) {
  ASSERT_TRUE(store().append_all("s", {user("0"), user("1"), user("2"), user("3"), user("4")}));
  auto before = *store().load_stored_records("s");
  clock_.advance(std::chrono::seconds(5));
  ASSERT_TRUE(store().edit_message("s", 4, user("four")));
  auto after = *store().load_stored_records("s");
  ASSERT_EQ(after.size(), 5u);
  EXPECT_EQ(after[4].record_id, before[4].record_id);
  EXPECT_NE(after[4].ts, before[4].ts);
  EXPECT_EQ(after[4].message["content"], "four");
  EXPECT_EQ(after[0].ts, before[0].ts);

  ASSERT_TRUE(store().edit_message("s", 2, user("two")));
  EXPECT_EQ(store().load_stored_records("s")->size(), 3u);

  auto out = store().delete_message("s", 3);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message, "Index 3 out of bounds (len=3)");
  EXPECT_EQ(store().edit_message("nope", 0, user("x")).error().message, "Index 0 out of bounds (len=0)");
  EXPECT_FALSE(fs::exists(sessions_ / "nope.jsonl"));

  ASSERT_TRUE(store().delete_message("s", 0));
  EXPECT_TRUE(fs::exists(sessions_ / "s.jsonl"));
  EXPECT_EQ(read(sessions_ / "s.jsonl"), "");
}

TEST_F(StoreTest, EditsFillInMissingRecordIds) {
  write(sessions_ / "s.jsonl",
        "{\"ts\":\"t0\",\"message\":{\"role\":\"user\",\"content\":\"m0\"}}\n"
        "{\"record_id\":\"  \",\"ts\":\"t1\",\"message\":{\"role\":\"user\",\"content\":\"m1\"}}\n");
  ASSERT_TRUE(store().edit_message("s", 1, user("new")));
  auto records = *store().load_stored_records("s");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].record_id->size(), 36u);
  EXPECT_EQ(records[1].record_id->size(), 36u);
  EXPECT_EQ(records[0].ts, "t0");
}

TEST_F(StoreTest, ImagesAreStoredByReferenceAndRestoredOnLoad) {
  auto ref = store().image_store().save("s", "image/png", "aGVsbG8=");
  ASSERT_TRUE(ref);
  Json message = {
      {"role", "user"},
      {"content",
       {{{"type", "image"},
         {"source", {{"type", "base64"}, {"media_type", "image/png"}, {"data", "aGVsbG8="}, {"ref", *ref}}}},
        {{"type", "text"}, {"text", "look"}}}}};
  ASSERT_TRUE(store().append("s", *ai::types::message_from_json(message)));
  std::string line = lines_of(read(sessions_ / "s.jsonl"))[0];
  EXPECT_NE(
      line.find(R"({"source":{"media_type":"image/png","ref":")" + *ref + R"(","type":"file_ref"},"type":"image"})"),
      std::string::npos)
      << line;
  EXPECT_EQ(line.find("aGVsbG8="), std::string::npos);

  auto records = store().load_ui_records("s", 0);
  ASSERT_TRUE(records) << records.error().message;
  Json source = Json((*records)[0].message)["content"][0]["source"];
  EXPECT_EQ(source["type"], "base64");
  EXPECT_EQ(source["data"], "aGVsbG8=");
  EXPECT_EQ(source["ref"], *ref);
}

TEST_F(StoreTest, OnlyManagedImagesInContentAreRestoredAndALostOneIsAPlaceholder) {
  const std::string secret = "top secret bytes";
  write(root_ / "secret.txt", secret);
  const std::string encoded = "dG9wIHNlY3JldCBieXRlcw==";
  ASSERT_TRUE(fs::create_directories(images_ / "s"));
  write(images_ / "s" / "ok.png", "png!");
  fs::create_symlink(root_ / "secret.txt", images_ / "s" / "link.png");
  fs::create_directory_symlink(root_, images_ / "escape");
  ASSERT_EQ(::mkfifo((images_ / "s" / "fifo.png").c_str(), 0600), 0);
  fs::create_directories(images_ / "s" / "dir.png");
  auto image = [](const std::string& ref) {
    return Json{{"type", "image"}, {"source", {{"type", "file_ref"}, {"media_type", "image/png"}, {"ref", ref}}}};
  };
  const std::string plain = (root_ / "secret.txt").string();
  Json user_message = {{"role", "user"},
                       {"content",
                        {image("vantorel-image://s/ok.png"),
                         image(plain),
                         image("vantorel-image://s/missing.png"),
                         image("vantorel-image://s/link.png"),
                         image("vantorel-image://escape/secret.txt"),
                         image("vantorel-image://s/fifo.png"),
                         image("vantorel-image://s/dir.png"),
                         image("vantorel-image://../secret.txt"),
                         {{"type", "tool_result"},
                          {"tool_use_id", "c"},
                          {"content", {image(plain), image("vantorel-image://s/ok.png")}}}}}};
  Json assistant = {{"role", "assistant"},
                    {"content",
                     {{{"type", "tool_use"},
                       {"id", "c"},
                       {"name", "read"},
                       {"input", {{"a", image(plain)}, {"b", {image(plain)}}}}}}}};
  write(sessions_ / "s.jsonl", "{\"ts\":\"t\",\"message\":" + base::dump(assistant) +
                                   "}\n{\"ts\":\"t\",\"message\":" + base::dump(user_message) + "}\n");
  auto records = store().load_ui_records("s", 0);
  ASSERT_TRUE(records) << records.error().message;
  ASSERT_EQ(records->size(), 2u);
  const std::string all = base::dump(Json(*records));
  EXPECT_EQ(all.find(encoded), std::string::npos) << all;
  EXPECT_EQ(all.find(secret), std::string::npos);
  // The tool call's input is returned exactly as the model wrote it.
  EXPECT_EQ(Json((*records)[0].message)["content"][0]["input"], assistant["content"][0]["input"]);
  Json content = Json((*records)[1].message)["content"];
  EXPECT_EQ(content[0]["source"]["data"], "cG5nIQ==");
  const Json placeholder = {{"type", "text"}, {"text", "[image unavailable]"}};
  for (int i = 1; i <= 7; ++i) EXPECT_EQ(content[i], placeholder) << i;
  EXPECT_EQ(content[8]["content"][0], placeholder);
  EXPECT_EQ(content[8]["content"][1]["source"]["data"], "cG5nIQ==");
  // What is stored stays as it was.
  EXPECT_EQ(store().load_stored_records("s")->at(1).message, user_message);
}

TEST_F(StoreTest, AStoredImageIsReadUpToItsLimit) {
  ASSERT_TRUE(fs::create_directories(images_ / "s"));
  {
    std::ofstream out(images_ / "s" / "big.png", std::ios::binary);
    out.seekp(static_cast<std::streamoff>(kMaxStoredImageBytes));
    out.put('x');
  }
  auto big = store().image_store().read_managed("vantorel-image://s/big.png");
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().kind, ImageStoreError::Kind::kIo);
  fs::resize_file(images_ / "s" / "big.png", kMaxStoredImageBytes);
  auto fits = store().image_store().read_managed("vantorel-image://s/big.png");
  ASSERT_TRUE(fits) << fits.error().message;
  EXPECT_EQ(fits->size(), kMaxStoredImageBytes);
}

// A session file is read up to its own bound, past the bound of other whole
// files: one of 70 MiB loads, lists, steps through its prompts and takes
// another record. Past its bound (sparse, a terabyte) every reader that
// holds it whole refuses it by its size, unread; the listing still shows it
// (counting the lines of the part a load would read) and the prompt
// history passes over it; a compaction past the bound of a whole file is
// refused the same way.
TEST_F(StoreTest, ASessionFileIsReadUpToItsBoundAndRefusedPastIt) {
  const std::string ten_mib(std::size_t{10} << 20, 'w');
  for (int i = 0; i < 7; ++i) ASSERT_TRUE(store().append("big", user(ten_mib + std::to_string(i))));
  ASSERT_GT(fs::file_size(sessions_ / "big.jsonl"), base::kMaxInputBytes);
  ASSERT_TRUE(store().append("big", user("last")));
  auto loaded = store().load("big");
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(loaded->size(), 8u);
  auto step = store().prompt_history_step(PromptHistoryDirection::kOlder, std::nullopt, std::string("big"),
                                          std::nullopt, std::nullopt);
  ASSERT_TRUE(step) << step.error().message;
  ASSERT_TRUE(*step);
  EXPECT_EQ((*step)->value, "last");

  auto sparse = [&](const fs::path& path, std::uint64_t size) {
    write(path, "");
    fs::resize_file(path, size);
  };
  sparse(sessions_ / "huge.jsonl", std::uint64_t{1} << 40);
  const std::string refused = "file is larger than " + std::to_string(base::kMaxStoredFileBytes) + " bytes";
  auto expect_refused = [&](const auto& result, const std::string& why) {
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().message.find(why), std::string::npos) << result.error().message;
  };
  expect_refused(store().load("huge"), refused);
  expect_refused(store().load_stored_records("huge"), refused);
  expect_refused(store().append("huge", user("x")), refused);
  // The prompt history visits the sessions the listing shows.
  auto past_huge = store().prompt_history_step(PromptHistoryDirection::kOlder, std::nullopt, std::string("huge"),
                                               std::nullopt, std::nullopt);
  ASSERT_TRUE(past_huge) << past_huge.error().message;
  EXPECT_EQ(fs::file_size(sessions_ / "huge.jsonl"), std::uint64_t{1} << 40);
  ASSERT_TRUE(*past_huge);
  EXPECT_EQ((*past_huge)->value, "last");
  auto listed = store().scan_session_metas_from_fs();
  ASSERT_TRUE(listed);
  std::map<std::string, std::uint64_t> counts;
  for (const SessionMeta& meta : *listed) counts[meta.session_id] = meta.message_count;
  // The readable part of the sparse file holds no whole line.
  EXPECT_EQ(counts, (std::map<std::string, std::uint64_t>{{"big", 8}, {"huge", 0}}));

  sparse(sessions_ / "s.compaction.json", std::uint64_t{1} << 40);
  expect_refused(store().load_compaction("s"),
                 "file is larger than " + std::to_string(base::kMaxInputBytes) + " bytes");
}

// A record line of exactly `length` bytes (without its line feed), in the
// given batch frame.
std::string record_of_length(std::size_t length, const RecordFrame* frame = nullptr) {
  StoredSessionRecord rec{"00000000-0000-4000-8000-000000000000", "2026-01-01T00:00:00.000Z",
                          Json(ai::types::Message::user(""))};
  const std::size_t bare = record_line(rec, frame).size();
  rec.message = Json(ai::types::Message::user(std::string(length - bare, 'p')));
  std::string line = record_line(rec, frame);
  EXPECT_EQ(line.size(), length);
  return line;
}

// A session file is read a piece at a time, never whole: whatever falls on
// the edges between pieces (a line feed, the "\r" of a "\r\n", a line that
// runs over a piece, a line that is no record, the lines of a batch, the
// file's last line with or without its line feed, the rest of a write cut
// short), every reading gives what the reading of the whole text gives,
// and an append cuts off the same open batch.
TEST_F(StoreTest, AFileReadInPiecesReadsAsItsWholeText) {
  constexpr std::size_t kPiece = std::size_t{1} << 20;  // the pieces the store reads in
  std::string prefix;
  // The next line, of `length` bytes and ending with `end`, put so that its
  // line feed lands at byte `at` of the file.
  auto line_ending_at = [&](std::size_t at, const std::string& end, const RecordFrame* frame = nullptr) {
    const std::size_t length = at + 1 - prefix.size() - end.size();
    prefix += record_of_length(length, frame) + end;
    ASSERT_EQ(prefix.size(), at + 1);
  };
  line_ending_at(kPiece - 1, "\n");                               // a line feed that ends a piece
  line_ending_at(2 * kPiece + 3, "\n");                           // a line over a piece's edge
  prefix += "not a record {" + std::string(kPiece, 'q') + "}\n";  // skipped, over an edge
  line_ending_at(4 * kPiece, "\r\n");                             // "\r" ends a piece, "\n" begins the next
  const RecordFrame open{"batch-1", false};
  const RecordFrame commit{"batch-1", true};
  line_ending_at(5 * kPiece + 10, "\n", &open);  // a committed batch over an edge
  line_ending_at(5 * kPiece + 400, "\n", &commit);
  const RecordFrame never{"batch-2", false};
  const std::vector<std::pair<std::string, std::string>> endings = {
      {"an open batch", record_of_length(kPiece + 5, &never) + "\n" + record_of_length(300, &never) + "\n"},
      {"a last record without its line feed", record_of_length(kPiece + 7)},
      {"the rest of a write cut short", record_of_length(kPiece + 9).substr(0, kPiece + 1)},
      {"a last line that is no record", "no record " + std::string(kPiece, 'n')},
      {"a line feed at the end of a piece", record_of_length(6 * kPiece - 1 - prefix.size()) + "\n"},
  };
  for (const auto& [name, ending] : endings) {
    SCOPED_TRACE(name);
    const std::string text = prefix + ending;
    write(sessions_ / "p.jsonl", text);

    const ParsedSession records = parse_session_text(text);
    auto stored = store().load_stored_records("p");
    ASSERT_TRUE(stored) << stored.error().message;
    ASSERT_EQ(stored->size(), records.records.size());
    for (std::size_t i = 0; i < stored->size(); ++i) {
      EXPECT_EQ((*stored)[i].record_id, records.records[i].record_id);
      EXPECT_EQ((*stored)[i].message, records.records[i].message);
    }
    const ParsedSession messages = parse_session_text(text, ReadOptions{.messages = true, .decoded = true});
    auto loaded = store().load("p");
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_TRUE(*loaded == messages.messages) << loaded->size() << " messages, " << messages.messages.size();
    auto page = store().load_ui_page("p", 1, 2);
    ASSERT_TRUE(page) << page.error().message;
    EXPECT_EQ(page->total, messages.total);

    // A rewrite writes what the whole text's reading would have it write:
    // every skipped line in its place.
    ASSERT_TRUE(store().delete_message("p", records.records.size() - 1));
    std::vector<StoredSessionRecord> kept = records.records;
    kept.pop_back();
    EXPECT_TRUE(read(sessions_ / "p.jsonl") == session_file_text(kept, records.skipped));

    // An append cuts off what the whole text's reading finds open.
    write(sessions_ / "p.jsonl", text);
    ASSERT_TRUE(store().append("p", user("after")));
    const std::string after = read(sessions_ / "p.jsonl");
    const std::size_t kept_bytes = records.uncommitted_tail_offset ? *records.uncommitted_tail_offset
                                   : records.torn_tail_bytes       ? text.size() - *records.torn_tail_bytes
                                                                   : text.size();
    EXPECT_EQ(after.substr(0, kept_bytes), text.substr(0, kept_bytes));
    EXPECT_NE(after.find("after", kept_bytes), std::string::npos);
    EXPECT_LE(after.size() - kept_bytes, 200u);
  }
}

// The last `n` bytes of `path`.
std::string file_tail(const fs::path& path, std::size_t n) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(0, std::ios::end);
  const auto size = static_cast<std::size_t>(in.tellg());
  in.seekg(static_cast<std::streamoff>(size - std::min(size, n)));
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A session 3,000 bytes under the bound of a session file: every write that
// would carry a file past the bound its readers read up to is refused,
// naming the bound, and the file stays as it was; one that ends within it
// is made and read back. A session another program carried past the bound
// is refused whole by a load and an append, forked from the part that can
// be read, listed and deleted.
TEST_F(StoreTest, AWriteIsJudgedByTheFileItWouldLeave) {
  constexpr std::uint64_t kBound = base::kMaxStoredFileBytes;
  const fs::path file = sessions_ / "near.jsonl";
  auto size = [&] { return fs::file_size(file); };
  const std::string ten_mib(std::size_t{10} << 20, 'w');
  for (int i = 0; i < 25; ++i) ASSERT_TRUE(store().append("near", user(ten_mib + std::to_string(i))));
  // A user message of n plain characters is stored in n + `overhead` bytes.
  const std::uint64_t before_probe = size();
  ASSERT_TRUE(store().append("near", user("probe")));
  const std::uint64_t overhead = size() - before_probe - 5;
  const std::uint64_t filler = kBound - 3000 - size() - overhead;
  ASSERT_TRUE(store().append("near", user(std::string(filler, 'f'))));
  ASSERT_EQ(size(), kBound - 3000);
  const std::string tail = file_tail(file, 1 << 20);

  const std::string six_kib(6 * 1024, 's');
  auto done = [](const auto& result) -> SessionResult<void> {
    if (!result) return std::unexpected(result.error());
    return {};
  };
  struct Write {
    std::string what;
    std::function<SessionResult<void>()> run;
    fs::path path;
    std::uint64_t bound;
  } writes[] = {
      {"an append", [&] { return done(store().append("near", user(six_kib))); }, file, kBound},
      {"an append of a batch",
       [&] {
         return done(store().append_all("near", {user("a"), user(six_kib)}));
       },
       file, kBound},
      {"an edit that grows a message",
       [&] { return store().edit_message("near", 26, user(std::string(filler + 6000, 'e'))); }, file, kBound},
      {"a compaction summary past the bound of a side file",
       [&] {
         return store().save_compaction("near", CompactionData{std::string(base::kMaxInputBytes, 'c'), 27, ""});
       },
       store().compaction_path("near"), SessionStore::kMaxCompactionFileBytes},
  };
  for (const Write& w : writes) {
    SCOPED_TRACE(w.what);
    auto refused = w.run();
    ASSERT_FALSE(refused);
    const std::string& message = refused.error().message;
    EXPECT_TRUE(message.starts_with("IO error: cannot ")) << message.substr(0, 300);
    EXPECT_NE(message.find(w.path.string() + ": the file would be "), std::string::npos) << message.substr(0, 300);
    EXPECT_TRUE(message.ends_with(" bytes, past its bound of " + std::to_string(w.bound) + " bytes")) << message;
    EXPECT_EQ(size(), kBound - 3000);
    EXPECT_TRUE(file_tail(file, 1 << 20) == tail);
    EXPECT_FALSE(fs::exists(store().compaction_path("near")));
  }

  // Up to the bound itself, the writes are made, and what was written reads.
  ASSERT_TRUE(store().save_compaction("near", CompactionData{std::string(1 << 20, 'c'), 27, ""}));
  ASSERT_TRUE(store().append("near", user(std::string(3000 - overhead, 'l'))));
  EXPECT_EQ(size(), kBound);
  auto loaded = store().load("near");
  ASSERT_TRUE(loaded) << loaded.error().message;
  ASSERT_EQ(loaded->size(), 28u);
  EXPECT_EQ(loaded->back(), user(std::string(3000 - overhead, 'l')));
  auto compaction = store().load_compaction("near");
  ASSERT_TRUE(compaction && *compaction);

  // Another program (or an older build) adds a record past the bound.
  const std::string last_line = file_tail(file, 3000);
  {
    std::ofstream out(file, std::ios::binary | std::ios::app);
    out << last_line;
  }
  const std::string refused = "file is larger than " + std::to_string(kBound) + " bytes";
  EXPECT_NE(store().load("near").error().message.find(refused), std::string::npos);
  EXPECT_NE(store().append("near", user("x")).error().message.find(refused), std::string::npos);
  auto listed = store().scan_session_metas_from_fs();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].session_id, "near");
  EXPECT_EQ((*listed)[0].message_count, 28u);
  ASSERT_TRUE(store().fork("near", "copy", 1000));
  auto copy = store().load("copy");
  ASSERT_TRUE(copy) << copy.error().message;
  EXPECT_EQ(*copy, *loaded);
  ASSERT_TRUE(store().delete_intent({.session_ids = {"near"}}));
  ASSERT_TRUE(default_registry().wait_idle(std::chrono::seconds(30)));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(fs::exists(store().compaction_path("near")));
}

TEST_F(StoreTest, CompactionSideFile) {
  EXPECT_FALSE(*store().load_compaction("s"));
  ASSERT_TRUE(store().save_compaction("s", CompactionData{"S", 12, "caller time"}));
  std::string ts = now_iso(clock_);
  EXPECT_EQ(read(sessions_ / "s.compaction.json"),
            "{\n  \"summary\": \"S\",\n  \"covered_message_count\": 12,\n  \"updated_at\": \"" + ts + "\"\n}");
  auto loaded = store().load_compaction("s");
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ(base::dump(Json(**loaded)), R"({"covered_message_count":12,"summary":"S","updated_at":")" + ts + "\"}");

  write(sessions_ / "blank.compaction.json", "{\"summary\":\" \\n \",\"covered_message_count\":3}");
  EXPECT_FALSE(*store().load_compaction("blank"));
  write(sessions_ / "bad.compaction.json", "{\"summary\":\"x\"}");
  auto bad = store().load_compaction("bad");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message.starts_with("Deserialize error: missing field `covered_message_count`"))
      << bad.error().message;
}

TEST_F(StoreTest, EveryWriteDropsTheCachedEntriesOfItsDirectory) {
  auto& cache = default_registry().cache();
  const std::string key = sessions_.string();
  auto seed = [&] {
    auto entry = std::make_shared<ListingCacheEntry>();
    cache.insert_listing(key, entry);
    cache.set_prompt_order(key, std::make_shared<SessionListCache>());
    cache.insert_listing("other", entry);
  };
  auto writes = std::vector<std::function<void()>>{
      [&] { ASSERT_TRUE(store().append("s", user("a"))); },
      [&] { ASSERT_TRUE(store().append_all("s", std::vector<Message>{})); },
      [&] { ASSERT_TRUE(store().edit_message("s", 0, user("b"))); },
      [&] { ASSERT_TRUE(store().rewrite("s", *store().load_stored_records("s"))); },
      [&] { ASSERT_TRUE(store().delete_message("s", 0)); },
  };
  for (auto& write_once : writes) {
    seed();
    write_once();
    EXPECT_EQ(cache.listing(key), nullptr);
    EXPECT_EQ(cache.prompt_order(key), nullptr);
    EXPECT_NE(cache.listing("other"), nullptr);
  }
  cache.invalidate("other");
}

TEST_F(StoreTest, DefaultDirectoriesFollowTheUserDirectory) {
  const base::Environment no_home = base::process_environment().with("HOME", std::nullopt);
  SessionStore fallback(std::nullopt, std::nullopt,
                        StoreOptions{vantorel::testing::machine_with({.fs = &fs_, .clock = &clock_, .env = &no_home})});
  // Without HOME the account database names the home; only an account
  // without one falls back to /tmp.
  fs::path expected = base::user_dir_path(no_home) / "sessions";
  EXPECT_EQ(fallback.sessions_dir(), expected);
  EXPECT_TRUE(expected.string().starts_with("/")) << expected;
}

}  // namespace
}  // namespace vantorel::session::test
