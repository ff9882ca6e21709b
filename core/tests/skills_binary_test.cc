// "skills.discover" and "skills.get" through the real binary over pipes, on
// real skill folders and command files in a temporary home.

#include <filesystem>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "base/json.h"
#include "testing/harness.h"

namespace vantorel::core {
namespace {

namespace fs = std::filesystem;

// Each test lays out skill or command files under one temporary directory, sends raw JSON request
// lines to a single run of the binary, and compares the answers it gets back by request id. The
// same directory is the child's HOME, so a test can rely on the default skill location or name
// another folder in the params. Files have to be written before the requests go out, since a run
// takes all its input at once and has ended by the time the answers are checked. Most answers are
// compared as whole strings, which pins key order and spacing as well as values.
void write(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The test framework builds a new fixture for each test, so no skill file or lock file carries
// over from one test to the next.
class SkillsBinary : public ::testing::Test {
 protected:
  fs::path t() const { return dir_.path(); }

  // Every request in one process; the answers by id (they leave in
  // completion order).
  std::map<std::string, std::string> ask(const std::vector<std::string>& lines) {
    testing::ChildSpec spec;
    spec.program = VANTOREL_BINARY;
    spec.args = {"stdio"};
    // The home and the lock file both sit in the temporary directory, which keeps the run apart
    // from the user's own.
    spec.env = {{"HOME", t().string()},
                {"VANTOREL_LOCK_FILE", (t() / "lock").string()},
                {"VANTOREL_LOG", std::nullopt},
                {"NO_COLOR", "1"}};
    auto run = testing::run_with_input(spec, lines);
    EXPECT_EQ(run.status, 0) << run.stderr_text;
    std::map<std::string, std::string> answers;
    for (const std::string& line : run.stdout_lines) {
      auto parsed = base::parse(line);
      EXPECT_TRUE(parsed.has_value()) << line;
      // Keyed by id because the order of the lines is not fixed; a second line with the same id
      // would replace the first.
      if (parsed) answers[(*parsed)["id"].get<std::string>()] = line;
    }
    // Catches a request left unanswered and two answers sharing an id. The check does not stop the
    // test: a later lookup of a missing id yields an empty string, which then fails its own
    // comparison.
    EXPECT_EQ(answers.size(), lines.size());
    return answers;
  }

  std::string ask_one(const std::string& line) {
    auto answers = ask({line});
    return answers.empty() ? "" : answers.begin()->second;
  }

  // A JSON string holding `text`.
  static std::string quoted(const std::string& text) { return base::dump(base::Json(text)); }

  testing::TempDir dir_;
};

TEST_F(SkillsBinary, FreshHomeListsNothingAndFindsNothing) {
  auto answers = ask({R"({"id":"d","method":"skills.discover"})",
                      R"({"id":"g","method":"skills.get","params":{"name":"x"}})"});
  EXPECT_EQ(answers["d"], R"({"id":"d","result":{"skills":[],"total":0}})");
  EXPECT_EQ(answers["g"], R"({"id":"g","error":{"code":-2,"message":"skill not found: x"}})");
}

TEST_F(SkillsBinary, ListingLeavesOutContentAndRuntimeWhichTheLookupGives) {
  // The python_tools block comes after the closing "---", so it is part of the body: the lookup
  // returns it in the content and also reads the tool from it. With only a package given, "ruff"
  // becomes the executable too.
  write(t() / "sk/d1/SKILL.md", "---\nname: demo\ndescription: \"Demo skill\"\n---\nBody\npython_tools:\n- package: ruff\n");
  const std::string dir = quoted((t() / "sk").string());
  const std::string file = quoted((t() / "sk/d1/SKILL.md").string());
  auto answers = ask({R"({"id":"d","method":"skills.discover","params":{"user_dir":)" + dir + "}}",
                      R"({"id":"g","method":"skills.get","params":{"name":"demo","user_dir":)" + dir + "}}"});
  // The listing keeps the python_runtime key but leaves both arrays empty, although this skill has
  // a tool.
  EXPECT_EQ(answers["d"],
            R"({"id":"d","result":{"skills":[{"description":"Demo skill","disable_auto_invocation":false,"file_path":)" +
                file +
                R"(,"name":"demo","python_runtime":{"scripts":[],"tools":[]},"source":"user"}],"total":1}})");
  EXPECT_EQ(answers["g"],
            R"({"id":"g","result":{"content":"Body\npython_tools:\n- package: ruff","description":"Demo skill",)"
            R"("disable_auto_invocation":false,"file_path":)" +
                file +
                R"(,"name":"demo","python_runtime":{"scripts":[],"tools":[{"executable":"ruff","package":"ruff"}]},)"
                R"("source":"user"}})");
}

TEST_F(SkillsBinary, DefaultUserDirectoryIsInTheHome) {
  write(t() / ".vantorel/skills/d1/SKILL.md",
        "---\nname: demo\n---\npython_scripts:\n- name: s\n  path: s.py\n  requirements: [a, 'b']\n");
  // Null params and a user_dir that is not a string both fall back to .vantorel/skills in the
  // home.
  auto answers = ask({R"({"id":"d","method":"skills.discover","params":null})",
                      R"({"id":"g","method":"skills.get","params":{"name":"demo","user_dir":7}})"});
  auto listed = base::parse(answers["d"]);
  ASSERT_TRUE(listed);
  EXPECT_EQ((*listed)["result"]["total"], 1);
  EXPECT_EQ((*listed)["result"]["skills"][0]["file_path"], (t() / ".vantorel/skills/d1/SKILL.md").string());
  auto found = base::parse(answers["g"]);
  ASSERT_TRUE(found);
  EXPECT_EQ(base::dump((*found)["result"]["python_runtime"]),
            R"({"scripts":[{"name":"s","path":"s.py","requirements":["a","b"]}],"tools":[]})");
}

TEST_F(SkillsBinary, ParameterErrorsAndUnknownMethods) {
  // A name of the wrong type, absent params and params that are an array all give the same -2
  // answer. Method names are case-sensitive, and an unknown one gives -1 even when its params hold
  // a usable name.
  auto answers = ask({R"({"id":"1","method":"skills.get","params":{"name":5}})",
                      R"({"id":"2","method":"skills.get"})",
                      R"({"id":"3","method":"skills.get","params":["demo"]})",
                      R"({"id":"4","method":"skills.Discover"})",
                      R"({"id":"5","method":"skills.list","params":{"name":"x"}})"});
  EXPECT_EQ(answers["1"], R"({"id":"1","error":{"code":-2,"message":"missing params.name"}})");
  EXPECT_EQ(answers["2"], R"({"id":"2","error":{"code":-2,"message":"missing params.name"}})");
  EXPECT_EQ(answers["3"], R"({"id":"3","error":{"code":-2,"message":"missing params.name"}})");
  EXPECT_EQ(answers["4"], R"({"id":"4","error":{"code":-1,"message":"unknown skills method: skills.Discover"}})");
  EXPECT_EQ(answers["5"], R"({"id":"5","error":{"code":-1,"message":"unknown skills method: skills.list"}})");
}

TEST_F(SkillsBinary, OptionsFromParams) {
  write(t() / "proj/p/SKILL.md", "---\nname: proj-skill\n---\n");
  write(t() / "extra/e/SKILL.md", "---\nname: extra-skill\n---\n");
  for (const char* d : {"a", "b", "c", "d", "e", "f"}) write(t() / "cmd" / d / (std::string("cmd-") + d + ".md"), d);
  auto dir = [&](const char* sub) { return quoted((t() / sub).string()); };
  // Unusable entries are passed over without failing the request: the 7 in extra_dirs, and in
  // commands_dirs the one without a dir, the one whose dir is 5 and the bare string.
  const std::string params = R"({"project_dir":)" + dir("proj") + R"(,"extra_dirs":[7,)" + dir("extra") +
                             R"(],"commands_dirs":[{"source":"user"},{"dir":5,"source":"user"},)" + dir("cmd/a") +
                             R"(,{"dir":)" + dir("cmd/a") + R"(,"source":"user"},{"dir":)" + dir("cmd/b") +
                             R"(,"source":"agent"},{"dir":)" + dir("cmd/c") + R"(,"source":"AGENT"},{"dir":)" +
                             dir("cmd/d") + R"(,"source":"Agent"},{"dir":)" + dir("cmd/e") + R"(},{"dir":)" +
                             dir("cmd/f") + R"(,"source":7}],"name":"cmd-b"})";
  auto answers = ask({R"({"id":"d","method":"skills.discover","params":)" + params + "}",
                      R"({"id":"g","method":"skills.get","params":)" + params + "}"});
  auto listed = base::parse(answers["d"]);
  ASSERT_TRUE(listed);
  std::vector<std::string> seen;
  for (const auto& skill : (*listed)["result"]["skills"]) {
    seen.push_back(skill["name"].get<std::string>() + " " + skill["source"].get<std::string>());
  }
  // Only the exact "user" and "agent" are kept as a command's source; "AGENT", "Agent", a missing
  // source and 7 all become "project". One project skill, one extra skill and six commands make
  // the total of 8, and the name in the params does not narrow the listing.
  EXPECT_EQ(seen, (std::vector<std::string>{"proj-skill project", "extra-skill agent", "cmd-a user", "cmd-b agent",
                                            "cmd-c project", "cmd-d project", "cmd-e project", "cmd-f project"}));
  EXPECT_EQ((*listed)["result"]["total"], 8);
  // A command file without front matter takes its name from the file name and its whole text as
  // content.
  EXPECT_EQ(answers["g"], R"({"id":"g","result":{"content":"b","description":"","disable_auto_invocation":false,)"
                          R"("file_path":)" + quoted((t() / "cmd/b/cmd-b.md").string()) +
                              R"(,"name":"cmd-b","python_runtime":{"scripts":[],"tools":[]},"source":"agent"}})");
}

TEST_F(SkillsBinary, InvalidUtf8IsListedButNotFound) {
  // The literal is split after \xff because a following "b" would be read as another hex digit.
  write(t() / "sk/broken/SKILL.md", "---\nname: broken\ndescription: a\xff" "b\n---\n");
  const std::string params = R"({"name":"broken","user_dir":)" + quoted((t() / "sk").string()) + "}";
  auto answers = ask({R"({"id":"d","method":"skills.discover","params":)" + params + "}",
                      R"({"id":"g","method":"skills.get","params":)" + params + "}"});
  auto listed = base::parse(answers["d"]);
  ASSERT_TRUE(listed);
  // The listing replaces the bad byte with U+FFFD, three bytes in UTF-8, while the lookup of the
  // same file reports it as not found.
  EXPECT_EQ((*listed)["result"]["skills"][0]["description"], "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(answers["g"], R"({"id":"g","error":{"code":-2,"message":"skill not found: broken"}})");
}

// A skill file over the size cap is a skills failure like any other: -2,
// with the loader's text.
TEST_F(SkillsBinary, AFileOverTheCapAnswersMinusTwo) {
  const fs::path file = t() / "sk/big/SKILL.md";
  write(file, "---\nname: big\n---\n");
  // 8u << 20 is 8388608, so the file is one byte over 8 MiB. Its front matter stays valid, which
  // leaves the size as the reason for the failure.
  fs::resize_file(file, (8u << 20) + 1);  // the rest reads as zero bytes
  const std::string params = R"({"name":"big","user_dir":)" + quoted((t() / "sk").string()) + "}";
  EXPECT_EQ(ask_one(R"({"id":"g","method":"skills.get","params":)" + params + "}"),
            R"({"id":"g","error":{"code":-2,"message":)" +
                quoted("skill file too large: " + file.string() + " (more than 8 MiB)") + "}}");
}

}  // namespace
}  // namespace vantorel::core
