// The OCR runner script run directly: the tests' python3 with the
// stand-in rapidocr and onnxruntime packages of testing/stubs/site on its
// path, canned recognition results from a JSON file. Also: the copy the
// program carries is the script of the source tree, byte for byte.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/process.h"
#include "python/marked_answer.h"
#include "testing/stub_path.h"
#include "testing/temp_dir.h"
#include "tools/ocr/runner_script.h"

namespace vantorel::tools::ocr {
namespace {

namespace fs = std::filesystem;
using base::Json;

const fs::path kSourceDir(VANTOREL_SOURCE_DIR);

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

class RunnerScript : public ::testing::Test {
 protected:
  RunnerScript() {
    image_ = dir_.path() / "page.png";
    write_bytes(image_, std::string("\x89PNG\r\n\x1a\n", 8) + "pixels");
  }

  // The script with `request` on its standard input; `result` (when given)
  // is what the stand-in engine recognises.
  base::ProcessResult run(const std::string& request, const std::optional<Json>& result = std::nullopt,
                          const std::map<std::string, std::optional<std::string>>& env = {}) {
    base::ProcessSpec spec;
    spec.program = vantorel::testing::test_python();
    spec.args = {(kSourceDir / "tools" / "ocr" / "rapidocr-runner.py").string(), mark_.text()};
    spec.cwd = dir_.path();
    spec.env["PYTHONPATH"] = (kSourceDir / "testing" / "stubs" / "site").string();
    spec.env["PYTHONDONTWRITEBYTECODE"] = "1";
    spec.env["STUB_RAPIDOCR_LOG"] = (dir_.path() / "engine.log").string();
    if (result) {
      const fs::path file = dir_.path() / "result.json";
      write_bytes(file, result->dump());
      spec.env["STUB_RAPIDOCR_RESULT"] = file.string();
    } else {
      spec.env["STUB_RAPIDOCR_RESULT"] = std::nullopt;
    }
    spec.env["STUB_RAPIDOCR_MODELS"] = std::nullopt;
    spec.env["VANTOREL_OCR_FETCH_MODELS"] = std::nullopt;
    for (const auto& [name, value] : env) spec.env[name] = value;
    base::ProcessOptions options;
    options.input = request;
    options.timeout = std::chrono::minutes(2);
    auto run = base::system_process_runner().run(spec, options);
    EXPECT_TRUE(run.has_value());
    return run ? *run : base::ProcessResult{};
  }

  // A recognize request for the test image with `extra` members added.
  std::string recognize(Json extra = Json::object()) {
    extra["path"] = image_.string();
    return extra.dump();
  }

  // The text between the run's markers, as the program reads it; empty
  // when there is none.
  std::string marked(const base::ProcessResult& run) {
    auto text = mark_.find_in(run.stdout_bytes);
    EXPECT_TRUE(text.has_value()) << run.stdout_bytes;
    return text ? std::string(*text) : std::string();
  }

  // The answer of a successful run.
  Json answer(const base::ProcessResult& run) {
    EXPECT_EQ(run.end, base::ProcessEnd::kExited);
    EXPECT_EQ(run.exit_code, 0) << run.stderr_bytes;
    auto parsed = base::parse(marked(run));
    EXPECT_TRUE(parsed.has_value()) << run.stdout_bytes;
    return parsed ? *parsed : Json();
  }

  const python::AnswerMarker mark_ = python::AnswerMarker::fresh();
  vantorel::testing::TempDir dir_;
  fs::path image_;
};

TEST(RunnerScriptText, TheProgramCarriesTheScriptByteForByte) {
  const std::string file = read_bytes(kSourceDir / "tools" / "ocr" / "rapidocr-runner.py");
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(runner_script_text(), file);
}

TEST_F(RunnerScript, CheckPrintsExactlyTheEngineLineWhateverTheLibraryPrints) {
  // The stand-in writes to standard output while the engine is built, both
  // through Python and straight to descriptor 1: none of it may reach the
  // answer.
  auto run = this->run(R"({"action":"check","path":null,"includeBoxes":true})");
  EXPECT_EQ(run.exit_code, 0) << run.stderr_bytes;
  EXPECT_EQ(run.stdout_bytes,
            "\n" + mark_.text() +
                R"({"ok": true, "engine": "rapidocr", "runtime": "onnxruntime-cpu", "rapidocrVersion": "3.8.1", )"
                R"("onnxruntimeVersion": "1.25.1", "ocrVersion": "PP-OCRv5", "modelType": "mobile"})" +
                mark_.text() + "\n");
  EXPECT_NE(run.stderr_bytes.find("[stand-in rapidocr] native log line"), std::string::npos) << run.stderr_bytes;

  // The engine is built with the ONNX Runtime, Chinese, mobile, PP-OCRv5
  // settings for all three stages.
  auto log = base::parse(read_bytes(dir_.path() / "engine.log"));
  ASSERT_TRUE(log.has_value());
  Json expected = Json::object();
  for (const char* stage : {"Det", "Cls", "Rec"}) {
    const std::string s(stage);
    expected[s + ".engine_type"] = "EngineType.ONNXRUNTIME";
    expected[s + ".lang_type"] = "Lang" + s + ".CH";
    expected[s + ".model_type"] = "ModelType.MOBILE";
    expected[s + ".ocr_version"] = "OCRVersion.PPOCRV5";
  }
  EXPECT_EQ((*log)["params"], expected);
}

// Building the engine may fetch its models only in the install's check;
// otherwise the reach for the network ends the run with status 3 and the
// "not installed" text, and nothing is written.
TEST_F(RunnerScript, ModelsAreFetchedOnlyWhenTheInstallAllowsIt) {
  const fs::path models = dir_.path() / "models";
  const fs::path model = models / "ch_PP-OCRv5_mobile_det.onnx";
  const std::map<std::string, std::optional<std::string>> offline = {{"STUB_RAPIDOCR_MODELS", models.string()}};
  for (const std::string& request : {std::string(R"({"action":"check"})"), recognize()}) {
    SCOPED_TRACE(request);
    auto refused = run(request, std::nullopt, offline);
    EXPECT_EQ(refused.exit_code, 3);
    EXPECT_EQ(refused.stdout_bytes, "");
    EXPECT_TRUE(
        refused.stderr_bytes.ends_with(R"({"ok": false, "error": "OCR models are not installed; run ocr.install"})"
                                       "\n"))
        << refused.stderr_bytes;
    EXPECT_FALSE(fs::exists(model));
  }

  auto fetched = run(R"({"action":"check"})", std::nullopt,
                     {{"STUB_RAPIDOCR_MODELS", models.string()}, {"VANTOREL_OCR_FETCH_MODELS", "1"}});
  EXPECT_EQ(answer(fetched)["ok"], true);
  EXPECT_TRUE(fs::exists(model));
  // Present, they need no network: a recognize runs offline.
  EXPECT_EQ(answer(run(recognize(), std::nullopt, offline))["text"], "Hello\nWorld");
}

TEST_F(RunnerScript, FailuresGoToStandardErrorAsOneObjectWithStatus1) {
  write_bytes(dir_.path() / "bad.png", "just text\n");
  struct Case {
    std::string request;
    std::string error_line;
  };
  const Case cases[] = {
      {R"({"action":"x"})", R"({"ok": false, "error": "unsupported action: x"})"},
      {R"({"path":""})", R"({"ok": false, "error": "path is required"})"},
      {R"({"action":"recognize","path":null})", R"({"ok": false, "error": "path is required"})"},
      {"[1]", R"({"ok": false, "error": "request must be a JSON object"})"},
      {R"({"path":")" + (dir_.path() / "bad.png").string() + R"("})",
       R"({"ok": false, "error": "cannot identify image file )" + (dir_.path() / "bad.png").string() + R"("})"},
      {recognize({{"max_text_chars", "many"}}),
       R"({"ok": false, "error": "invalid literal for int() with base 10: 'many'"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    auto run = this->run(c.request);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.stdout_bytes, "");
    // The failure object is the last line, after whatever the library wrote.
    ASSERT_TRUE(run.stderr_bytes.ends_with("\n")) << run.stderr_bytes;
    const std::string body = run.stderr_bytes.substr(0, run.stderr_bytes.size() - 1);
    EXPECT_EQ(body.substr(body.rfind('\n') + 1), c.error_line);
  }
}

TEST_F(RunnerScript, RecognizeAnswersTextVersionsAndElapsedTimeWithoutBlocksByDefault) {
  auto out = answer(run(recognize(), Json{{"txts", {"第一行", "second"}}, {"scores", {0.99, 0.97}}, {"elapse", 0.2504}}));
  EXPECT_EQ(out.dump(),
            R"({"blocks":[],"elapsedMs":250,"engine":"rapidocr","modelType":"mobile","ocrVersion":"PP-OCRv5",)"
            R"("onnxruntimeVersion":"1.25.1","rapidocrVersion":"3.8.1",)"
            R"("review":{"amountLike":[],"dateLike":[],"lowConfidence":[],"needsReview":false,"numericLike":[],)"
            R"("quantityLike":[]},"runtime":"onnxruntime-cpu","text":"第一行\nsecond","truncated":false})");
  // Key order and unescaped text as written.
  auto raw = run(recognize(), Json{{"txts", {"第一行"}}, {"scores", {0.99}}});
  EXPECT_TRUE(marked(raw).starts_with(R"({"text": "第一行", "blocks": [], "engine": "rapidocr", )"))
      << raw.stdout_bytes;
  EXPECT_NE(marked(raw).find(R"("elapsedMs": 0, "truncated": false, "review": {"lowConfidence": [])"),
            std::string::npos)
      << raw.stdout_bytes;

  // Nothing found: empty text, no blocks, a null table when one was asked.
  auto none = answer(run(recognize({{"table", true}, {"include_boxes", true}}), Json{{"txts", Json::array()}}));
  EXPECT_EQ(none["text"], "");
  EXPECT_EQ(none["blocks"], Json::array());
  EXPECT_EQ(none["review"]["needsReview"], false);
  EXPECT_TRUE(none.contains("table") && none["table"].is_null());
}

TEST_F(RunnerScript, BlocksCarryGeometryWhenAsked) {
  const Json result{
      {"txts", {"a", "b", "c"}}, {"scores", {0.5}}, {"boxes", {{{0, 0}, {10, 0}, {10, 4}, {0, 4}}, Json::array()}}};
  auto out = answer(run(recognize({{"includeBoxes", 1}}), result));
  EXPECT_EQ(out["blocks"], Json::parse(R"([
    {"text":"a","confidence":0.5,"bbox":[[0.0,0.0],[10.0,0.0],[10.0,4.0],[0.0,4.0]],"center":[5.0,2.0]},
    {"text":"b","confidence":null,"bbox":[],"center":[0.0,0.0]},
    {"text":"c","confidence":null,"bbox":null}])"));
  // "include_boxes" wins whenever it is there, even when false.
  out = answer(run(recognize({{"include_boxes", false}, {"includeBoxes", true}}), result));
  EXPECT_EQ(out["blocks"], Json::array());
  EXPECT_FALSE(out.contains("table"));
}

TEST_F(RunnerScript, TextLimitCutsTheTextAndTheReviewItems) {
  const Json result{{"txts", {"abcdefgh"}}, {"scores", {0.5}}};
  auto five = answer(run(recognize({{"maxTextChars", 5}}), result));
  EXPECT_EQ(five["text"], "abcde");
  EXPECT_EQ(five["truncated"], true);
  EXPECT_EQ(five["review"]["lowConfidence"],
            Json::parse(R"([{"index":0,"text":"ab...","textTruncated":true,"confidence":0.5}])"));
  EXPECT_EQ(five["review"]["needsReview"], true);

  auto two = answer(run(recognize({{"max_text_chars", 2.9}}), result));
  EXPECT_EQ(two["text"], "ab");
  EXPECT_EQ(two["review"]["lowConfidence"][0]["text"], "ab");

  // 0 counts as absent (the other key, else 12000); a string spelling an
  // integer is read; characters are code points.
  auto zero = answer(run(recognize({{"max_text_chars", 0}, {"maxTextChars", "3"}}), Json{{"txts", {"日本語です"}}}));
  EXPECT_EQ(zero["text"], "日本語");
  auto fallback = answer(run(recognize({{"max_text_chars", 0}}), result));
  EXPECT_EQ(fallback["text"], "abcdefgh");
  EXPECT_EQ(fallback["truncated"], false);
  EXPECT_EQ(fallback["review"]["lowConfidence"][0]["textTruncated"], false);
}

TEST_F(RunnerScript, ReviewListsFollowTheTextTests) {
  const Json result{{"txts",
                     {"Total 1,234.50", "2024-05-01", "12台", "abc123", "price 5", "3 May 2024", "增长 15%", "数量 7",
                      "12,000", "12.5"}},
                    {"scores", {0.95, 0.99, 0.99, 0.99, 0.99, 0.99, 0.99, 0.99, 0.99, 0.8912345}}};
  auto review = answer(run(recognize(), result))["review"];
  auto indexes = [&](const char* list) {
    std::vector<int> out;
    for (const auto& item : review[list]) out.push_back(item["index"].get<int>());
    return out;
  };
  EXPECT_EQ(indexes("amountLike"), (std::vector<int>{0, 4, 8}));
  EXPECT_EQ(indexes("numericLike"), (std::vector<int>{0, 1, 2, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(indexes("dateLike"), (std::vector<int>{1, 5}));
  EXPECT_EQ(indexes("quantityLike"), (std::vector<int>{2, 6, 7}));
  EXPECT_EQ(indexes("lowConfidence"), (std::vector<int>{9}));
  EXPECT_EQ(review["lowConfidence"][0]["confidence"], 0.8912);
  EXPECT_EQ(review["needsReview"], true);
}

TEST_F(RunnerScript, TablesAreRebuiltFromTheBoxes) {
  // A box of 20 x 10 around a centre.
  auto box = [](double x, double y) {
    return Json{{x - 10, y - 5}, {x + 10, y - 5}, {x + 10, y + 5}, {x - 10, y + 5}};
  };
  auto table_of = [&](const Json& texts, const Json& boxes, Json extra = {{"table", true}}) {
    return answer(run(recognize(std::move(extra)), Json{{"txts", texts}, {"boxes", boxes}}));
  };

  // A 2 x 2 grid, boxes not returned: the table is still built from them.
  auto grid = table_of({"Name", "a|b", "Qty", "2"}, {box(10, 10), box(10, 50), box(100, 10), box(100, 50)});
  EXPECT_EQ(grid["blocks"], Json::array());
  EXPECT_EQ(grid["table"],
            Json({{"markdown", "| Name | Qty |\n| --- | --- |\n| a\\|b | 2 |"},
                  {"rowCount", 2},
                  {"maxColumns", 2},
                  {"note",
                   "Heuristic layout reconstruction from OCR boxes; verify table structure before using as source of "
                   "truth."}}));

  // A short row leaves an empty cell; two blocks in one cell are joined
  // with a space; rows within the threshold of each other are one row.
  auto ragged = table_of({"A", "B", "C", "x", "y", "z"},
                         {box(10, 10), box(100, 12), box(200, 10), box(100, 50), box(190, 50), box(210, 55)});
  EXPECT_EQ(ragged["table"]["markdown"], "| A | B | C |\n| --- | --- | --- |\n|  | x | y z |");
  EXPECT_EQ(ragged["table"]["rowCount"], 2);
  EXPECT_EQ(ragged["table"]["maxColumns"], 3);

  // No table: two stacked lines; a header whose blocks share a centre x; a
  // data block beyond the right edge; a header narrower than a later row.
  EXPECT_TRUE(table_of({"one", "two"}, {box(10, 10), box(10, 50)})["table"].is_null());
  EXPECT_TRUE(table_of({"a", "b", "c", "d"}, {box(50, 5), box(50, 14), box(10, 50), box(100, 50)})["table"].is_null());
  EXPECT_TRUE(
      table_of({"a", "b", "c", "d"}, {box(10, 10), box(100, 10), box(10, 50), box(146, 50)})["table"].is_null());
  EXPECT_TRUE(
      table_of({"a", "b", "c", "d", "e"}, {box(10, 10), box(100, 10), box(10, 50), box(60, 50), box(100, 50)})["table"]
          .is_null());
}

}  // namespace
}  // namespace vantorel::tools::ocr
