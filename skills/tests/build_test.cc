#include "skills/loader/build.h"

#include <gtest/gtest.h>

#include "skills/types.h"

namespace vantorel::skills::loader {
namespace {

TEST(SkillName, Rule) {
  for (const char* good : {"a", "9", "a-b-c", "0day", "x1-2y"}) EXPECT_TRUE(is_valid_skill_name(good)) << good;
  for (const char* bad : {"", "A", "-a", "a-", "a--b", "a_b", "a b", "a.b", "é", "-"}) {
    EXPECT_FALSE(is_valid_skill_name(bad)) << bad;
  }
  EXPECT_TRUE(is_valid_skill_name(std::string(10000, 'a')));
}

// A whole file read for a lookup: content and runtime block included.
std::optional<Skill> whole(std::string_view text, bool command = false) {
  return build_skill_from_raw(text, "/d/x/SKILL.md", "fallback", SkillSource::Project, command, true);
}

TEST(BuildSkill, NameDescriptionAndContent) {
  struct Case {
    const char* label;
    std::string text;
    std::optional<std::string> name;  // nullopt: no skill
    std::string description;
    std::string content;
  };
  const Case cases[] = {
      {"frontmatter only", "---\nname: a\n---", "a", "", ""},
      {"no frontmatter: fallback name, whole text", "\n  Some text\n\n", "fallback", "", "\n  Some text\n\n"},
      {"empty block closed by a later line", "---\n---\nname: x\n---\nbody", "x", "", "body"},
      {"double-quoted name", "---\nname: \"quoted\"\n---\n", "quoted", "", ""},
      {"single-quoted name", "---\nname: 'quoted'\n---\n", std::nullopt, "", ""},
      {"name with a space", "---\nname: my skill\n---\n", std::nullopt, "", ""},
      {"empty name does not fall back", "---\nname:\n---\n", std::nullopt, "", ""},
      {"numeric name falls back", "---\nname: 42\n---\n", "fallback", "", ""},
      {"bool name falls back", "---\nname: true\n---\n", "fallback", "", ""},
      {"description of 42", "---\ndescription: 42\n---\n", "fallback", "", ""},
      {"description true", "---\ndescription: true\n---\n", "fallback", "", ""},
      {"quoted description", "---\ndescription: \"Demo: a skill\"\n---\nB", "fallback", "Demo: a skill", "B"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto skill = whole(c.text);
    ASSERT_EQ(skill.has_value(), c.name.has_value());
    if (!skill) continue;
    EXPECT_EQ(skill->name, *c.name);
    EXPECT_EQ(skill->description, c.description);
    EXPECT_EQ(skill->content, c.content);
    EXPECT_EQ(skill->file_path, "/d/x/SKILL.md");
    EXPECT_EQ(skill->source, SkillSource::Project);
  }
}

TEST(BuildSkill, DisableFlagAndItsAlias) {
  struct Case {
    const char* frontmatter;
    bool skill_folder;  // as a skill folder reads it (no alias)
    bool command;       // as a command file reads it (alias accepted)
  };
  const Case cases[] = {
      {"disable-auto-invocation: true", true, true},
      {"disable-auto-invocation: yes", false, false},
      {"disable-auto-invocation: \"true\"", false, false},
      {"disable-auto-invocation: 1", false, false},
      {"disable-model-invocation: true", false, true},
      {"disable-model-invocation: \"true\"", false, false},
      {"disable-auto-invocation: false\ndisable-model-invocation: true", false, false},
      {"disable-auto-invocation: text\ndisable-model-invocation: true", false, false},
      {"disable-auto-invocation: true\ndisable-model-invocation: false", true, true},
      {"other: true", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frontmatter);
    std::string text = std::string("---\nname: s\n") + c.frontmatter + "\n---\n";
    EXPECT_EQ(whole(text, false)->disable_auto_invocation, c.skill_folder);
    EXPECT_EQ(whole(text, true)->disable_auto_invocation, c.command);
  }
}

TEST(BuildSkill, RuntimeBlockComesFromTheContentOnly) {
  const std::string declaration = "python_scripts:\n- name: s\n  path: s.py\n";
  auto inside = whole("---\nname: a\n" + declaration + "---\nBody");
  ASSERT_TRUE(inside);
  EXPECT_TRUE(inside->python_runtime.scripts.empty());
  auto after = whole("---\nname: a\n---\nBody\n" + declaration);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->python_runtime.scripts, (std::vector<SkillPythonScript>{{"s", "s.py", {}}}));
  // Without a frontmatter the whole file is content.
  auto bare = whole(declaration);
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->python_runtime.scripts.size(), 1u);
}

TEST(BuildSkill, LineEndsDoNotMatter) {
  const std::string lf =
      "---\nname: demo\ndescription: \"Demo skill\"\ndisable-auto-invocation: true\n---\nBody\n"
      "python_tools:\n- package: ruff\npython_scripts:\n- name: s\n  path: p\n  requirements:\n  - a\n";
  std::string crlf;
  for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  auto a = whole(lf);
  auto b = whole(crlf);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->python_runtime.tools.size(), 1u);
  EXPECT_EQ(a->python_runtime.scripts.size(), 1u);
  // The content keeps its own line ends inside; everything else is equal.
  b->content = a->content;
  EXPECT_EQ(*a, *b);
}

TEST(BuildSkill, FlagsOfTheFourReadings) {
  const std::string text = "---\nname: demo\n---\nBody\npython_tools:\n- package: ruff\n";
  auto summary = build_skill_from_frontmatter_raw(text, "/p", "f", SkillSource::Agent, false, false);
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->content, "");
  EXPECT_TRUE(summary->python_runtime.tools.empty());
  EXPECT_EQ(summary->source, SkillSource::Agent);

  auto full = build_skill_from_frontmatter_raw(text, "/p", "f", SkillSource::Agent, false, true);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->content, "Body\npython_tools:\n- package: ruff");
  EXPECT_EQ(full->python_runtime.tools, (std::vector<SkillPythonTool>{{"ruff", "ruff"}}));

  // The whole-file reading always parses the runtime block, content or not.
  auto no_content = build_skill_from_raw(text, "/p", "f", SkillSource::User, false, false);
  ASSERT_TRUE(no_content);
  EXPECT_EQ(no_content->content, "");
  EXPECT_EQ(no_content->python_runtime.tools.size(), 1u);
}

TEST(BuildSkill, FilePathBecomesUtf8) {
  auto skill = build_skill_from_raw("x", std::filesystem::path("/d/\xff/SKILL.md"), "n", SkillSource::User, false, true);
  ASSERT_TRUE(skill);
  EXPECT_EQ(skill->file_path, "/d/\xEF\xBF\xBD/SKILL.md");
}

}  // namespace
}  // namespace vantorel::skills::loader
