#include <gtest/gtest.h>

#include <string>

#include "testing/net_fakes.h"
#include "tools/web_fetch/html_text.h"
#include "tools/web_search/text.h"

namespace vantorel::tools {
namespace {

using web_fetch::html_to_text;
using web_fetch::truncate_text;
using web_search::decode_html_entities;
using vantorel::testing::cat;
using vantorel::testing::rep;

struct TextCase {
  std::string input;
  std::string want;
};

TEST(HtmlToTextTest, LinesBlocksAndReferences) {
  const TextCase cases[] = {
      {"<li>x</li><li>y</li>", "x\ny"},
      {"<h2>T</h2>body", "T\nbody"},
      {"<noscript>n</noscript>ok", "ok"},
      {"a&nbsp;&nbsp;b", "a b"},
      {"<div> <span> </span>\n\t<br/> </div>\r\n", ""},
      {"<p>a</p><p>b</p>", "a\nb"},
      {"a<br/>b", "a\nb"},
      {"a<BR >b", "a\nb"},
      // \s in the patterns is Unicode white space.
      {"a<br\xE3\x80\x80/>b", "a\nb"},
      {"a</p\xC2\xA0>b", "a\nb"},
      {"<div>x</div>\n\n\n<div>y</div>", "x\n\ny"},
      {"<script>var s='</p>';</script>text", "text"},
      {"<SCRIPT type=\"x\">\nalert(1)\n</SCRIPT>after", "after"},
      {"<style>p{}</style>", ""},
      {"x<!-- comment -->y", "xy"},
      {"x<!-- a\n<p>b</p> -->y", "xy"},
      {"x<span>y</span>", "x y"},
      {"<a\nhref=\"z\">link</a>", "link"},
      {"<p>only an opening <script> tag", "only an opening tag"},
      {"5 &lt; 6 &amp;&amp; 7 &gt; 3", "5 < 6 && 7 > 3"},
      {"&amp;lt;", "<"},
      {"&#65;&#x42;", "AB"},
      {"a&#55296;b&#x110000;c", "abc"},
      {"&eacute;", "&eacute;"},
      // A tag written with references is text, not a tag.
      {"&lt;b&gt;bold&lt;/b&gt;", "<b>bold</b>"},
      // Unicode white space collapses inside a line; blank runs shrink to one.
      {"a\xC2\xA0\xE3\x80\x80  b\n\n\n\nc\n \n", "a b\n\nc"},
      {"\n\nfirst", "first"},
  };
  for (const auto& c : cases) EXPECT_EQ(html_to_text(c.input), c.want) << c.input;
}

TEST(DecodeHtmlEntitiesTest, NamedAndNumericReferences) {
  const TextCase cases[] = {
      {"&quot;hi&quot; &#39;x&apos;", "\"hi\" 'x'"},
      {"&#x4e2d;", "\xE4\xB8\xAD"},
      {"a&#4294967296;b", "ab"},
      {"&#99999999999999999999;", ""},
      {"&copy; &mdash;", "&copy; &mdash;"},
      {"&#X41;", "&#X41;"},
      {"&#x1F600;", "\xF0\x9F\x98\x80"},
      {"&#xD800;&#57343;", ""},
      {"&#1114111;", "\xF4\x8F\xBF\xBF"},
      {"&amp;#39;", "'"},
      {"&amp;amp;", "&amp;"},
      // Digits of another script match the pattern but are no number.
      {"x&#\xD9\xA6\xD9\xA5;y", "xy"},
      // A produced "&" does not start a new reference in the same step.
      {"&#38;#65;", "&#65;"},
      {"&#;&#x;", "&#;&#x;"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_html_entities(c.input), c.want) << c.input;
  EXPECT_EQ(decode_html_entities("&#0;"), std::string(1, '\0'));
}

TEST(TruncateTextTest, CutsOnCharacterAndLineBoundaries) {
  const std::string short_text(100, 'a');
  EXPECT_EQ(truncate_text(short_text, 1024), short_text);
  EXPECT_EQ(truncate_text(std::string(1024, 'a'), 1024), std::string(1024, 'a'));

  EXPECT_EQ(truncate_text(std::string(3000, 'a'), 1024),
            cat({rep(1024, 'a'), "\n\n[Truncated: showing 1KB of 2KB]"}));

  // The limit falls inside a three-byte character: the cut goes before it.
  const std::string wide = cat({rep(1023, 'a'), "\xE4\xB8\xAD", rep(100, 'b')});
  EXPECT_EQ(truncate_text(wide, 1024), cat({rep(1023, 'a'), "\n\n[Truncated: showing 1023B of 1KB]"}));
  EXPECT_EQ(truncate_text("\xE4\xB8\xAD\xE4\xB8\xAD", 2), "\n\n[Truncated: showing 0B of 6B]");

  // A line feed past four fifths of the limit (819 of 1024) takes the cut.
  std::string lines = cat({rep(900, 'a'), "\n", rep(2000, 'b')});
  EXPECT_EQ(truncate_text(lines, 1024), cat({rep(900, 'a'), "\n\n[Truncated: showing 900B of 2KB]"}));
  lines = cat({rep(800, 'a'), "\n", rep(2000, 'b')});
  EXPECT_EQ(truncate_text(lines, 1024),
            cat({rep(800, 'a'), "\n", rep(223, 'b'), "\n\n[Truncated: showing 1KB of 2KB]"}));
  lines = cat({rep(819, 'a'), "\n", rep(2000, 'b')});
  EXPECT_EQ(truncate_text(lines, 1024).substr(820, 3), "bbb");
  lines = cat({rep(820, 'a'), "\n", rep(2000, 'b')});
  EXPECT_EQ(truncate_text(lines, 1024), cat({rep(820, 'a'), "\n\n[Truncated: showing 820B of 2KB]"}));
  // A line feed exactly at the limit lies after the cut.
  lines = cat({rep(1024, 'a'), "\nb"});
  EXPECT_EQ(truncate_text(lines, 1024), cat({rep(1024, 'a'), "\n\n[Truncated: showing 1KB of 1KB]"}));
}

TEST(TextRoutinesTest, NormalizeLine) {
  EXPECT_EQ(web_search::normalize_line("  a\tb\nc  "), "a b c");
  EXPECT_EQ(web_search::normalize_line("\xE2\x80\x83x\xC2\x85y\xE2\x80\xA8"), "x y");
  EXPECT_EQ(web_search::normalize_line("\xFF a"), "\xFF a");
  EXPECT_EQ(web_search::normalize_line(" \t\n"), "");
  EXPECT_EQ(web_search::clean_html_text("<b>R&amp;D</b>"), " R&D ");
}

}  // namespace
}  // namespace vantorel::tools
