/*
 * Checks how the python_tools and python_scripts sections of a text become lists of tools and
 * scripts. The cleaning of single values comes first, then each section alone, then a text that
 * switches between the two. An item is collected line by line and kept only if its required keys
 * are not blank: package for a tool, name and path for a script. Results are compared as whole
 * vectors, so declaration order counts.
 */
#include "skills/loader/python_runtime.h"

#include <gtest/gtest.h>

namespace vantorel::skills::loader {
namespace {

using Tools = std::vector<SkillPythonTool>;
using Scripts = std::vector<SkillPythonScript>;

TEST(CleanScalar, TrimsThenStripsDoubleThenSingleQuotes) {
  // The order of the steps shows in the results. Trimming comes before the quotes go, so spaces
  // inside quotes survive. Double quotes are stripped from the ends before single ones: "'a'"
  // loses both kinds, but '"a"' keeps its double quotes, which were not at the ends when those
  // were stripped. Quotes need not be paired, and a run of them goes as a whole.
  const std::pair<const char*, const char*> cases[] = {
      {"  plain  ", "plain"}, {"\"a\"", "a"},       {"\"\"a\"", "a"},     {"'a'", "a"},
      {"\"'a'\"", "a"},       {"'\"a\"'", "\"a\""}, {"'a", "a"},          {"\"\"", ""},
      {" \" a \" ", " a "},   {"a\"b", "a\"b"},     {"'''", ""},          {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(clean_scalar(in), out) << in;
  // The split falls at the first colon, so the one inside the quoted value is kept; both halves
  // are cleaned.
  EXPECT_EQ(parse_key_value(" name : \"x: y\" "), std::pair(std::string("name"), std::string("x: y")));
  EXPECT_EQ(parse_key_value("no colon"), std::nullopt);
}

TEST(PythonRuntime, ToolsSection) {
  struct Case {
    const char* label;
    std::string content;
    Tools tools;
  };
  // The keys name and executable fill the same field, and package stands in when that field is
  // missing or blank. Indentation carries no meaning, and an unknown key such as "other" is
  // skipped without ending the item.
  const Case cases[] = {
      {"package gives the executable", "python_tools:\n- package: ruff\n", {{"ruff", "ruff"}}},
      {"bare item marker then a key line", "python_tools:\n- \npackage: ruff", {{"ruff", "ruff"}}},
      {"name and executable both set the executable",
       "python_tools:\n- package: a\n  name: x\n- package: b\n  executable: y\n",
       {{"a", "x"}, {"b", "y"}}},
      {"an item without package is dropped", "python_tools:\n- name: only\n- package: p\n", {{"p", "p"}}},
      {"a blank package is dropped, a blank executable replaced",
       "python_tools:\n- package: \"  \"\n- package: q\n  executable: ' '\n",
       {{"q", "q"}}},
      {"lines before the section, comments and blanks are ignored",
       "package: early\n\npython_tools:\n# package: commented\n\n   - package: \"b\"\n  other: x\n",
       {{"b", "b"}}},
      {"key lines without an item marker start one", "python_tools:\npackage: a\nexecutable: e\n", {{"a", "e"}}},
      {"carriage returns", "python_tools:\r\n- package: ruff\r\n  executable: rf\r\n", {{"ruff", "rf"}}},
      {"section line must stand alone", "python_tools: x\n- package: a\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SkillPythonRuntime runtime = parse_python_runtime(c.content);
    EXPECT_EQ(runtime.tools, c.tools);
    // Tool lines must not leak into the other list.
    EXPECT_TRUE(runtime.scripts.empty());
  }
}

TEST(PythonRuntime, ScriptsSection) {
  struct Case {
    const char* label;
    std::string content;
    Scripts scripts;
  };
  // A requirements key with nothing after it opens a list, and the "- " lines that follow join it
  // instead of starting scripts until a key line closes it. In the case with "- b", "path: p" has
  // closed the list, so "- b" starts a script that is dropped for want of a name. Two double
  // quotes count as a value, not as nothing, and so give one empty requirement instead of opening
  // a list. Empty pieces are dropped from an inline list but kept in an open one.
  const Case cases[] = {
      {"inline list, empty pieces dropped",
       "python_scripts:\n- name: s\n  path: s.py\n  requirements: [a, \"b\", , c]\n",
       {{"s", "s.py", {"a", "b", "c"}}}},
      {"inline list with quoted versions",
       "python_scripts:\n- name: s\n  path: p\n  requirements: [requests==2.31, 'rich>=13']\n",
       {{"s", "p", {"requests==2.31", "rich>=13"}}}},
      {"two double quotes give one empty requirement",
       "python_scripts:\n- name: s\n  path: p\n  requirements: \"\"\n",
       {{"s", "p", {""}}}},
      {"a scalar is one requirement", "python_scripts:\n- name: s\n  path: p\n  requirements: numpy\n",
       {{"s", "p", {"numpy"}}}},
      {"open list collects cleaned items, empty ones too",
       "python_scripts:\n- name: s\n  path: p\n  requirements:\n  - pandas\n  - 'numpy'\n  - \"\"\n",
       {{"s", "p", {"pandas", "numpy", ""}}}},
      {"a key line closes the list; the next item is a new script",
       "python_scripts:\n- name: s\n  requirements:\n  - a\n  path: p\n- b\n- name: t\n  path: q\n",
       {{"s", "p", {"a"}}, {"t", "q", {}}}},
      {"a line without colon leaves the list open",
       "python_scripts:\n- name: s\n  path: p\n  requirements:\n  stray words\n  - a\n",
       {{"s", "p", {"a"}}}},
      {"list items with no script are dropped", "python_scripts:\nrequirements:\n- x\nname: s\npath: p\n",
       {{"s", "p", {}}}},
      {"an item can open the list itself", "python_scripts:\n- requirements:\n- x\nname: s\npath: p\n",
       {{"s", "p", {"x"}}}},
      {"a script needs a name and a path",
       "python_scripts:\n- name: nopath\n- path: noname.py\n- name: ' '\n  path: p\n- name: ok\n  path: ok.py\n",
       {{"ok", "ok.py", {}}}},
      {"a later requirements key replaces the list",
       "python_scripts:\n- name: s\n  path: p\n  requirements: [a, b]\n  requirements: c\n",
       {{"s", "p", {"c"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SkillPythonRuntime runtime = parse_python_runtime(c.content);
    EXPECT_EQ(runtime.scripts, c.scripts);
    EXPECT_TRUE(runtime.tools.empty());
  }
}

TEST(PythonRuntime, SwitchingSectionsCompletesPendingItems) {
  // The first line has a colon but stands before any section, so it is ignored. Each later section
  // line completes the item still being collected: s1, then t1, then s2. The end of the text
  // completes t2.
  SkillPythonRuntime runtime = parse_python_runtime(
      "Intro text: not a declaration\n"
      "python_scripts:\n- name: s1\n  path: a.py\n  requirements:\n"
      "python_tools:\n- package: t1\n"
      "python_scripts:\n- x\n- name: s2\n  path: b.py\n"
      "python_tools:\npackage: t2\n");
  // The tools come from two separate sections, so a repeated section adds to the list instead of
  // replacing it.
  EXPECT_EQ(runtime.tools, (Tools{{"t1", "t1"}, {"t2", "t2"}}));
  // The requirements list of s1 was closed by the section line, so "- x"
  // started a new script (dropped: no name) instead of joining it.
  EXPECT_EQ(runtime.scripts, (Scripts{{"s1", "a.py", {}}, {"s2", "b.py", {}}}));
}

}  // namespace
}  // namespace vantorel::skills::loader
