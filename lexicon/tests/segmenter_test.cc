/*
 * Tests the Chinese word segmenter, the embedded dictionary, and the generator program that turns
 * a text word list into a binary one. Fixed sentences and a text with broken bytes come first,
 * then the dictionary's search is held against a plain binary search. Next the segmenter is
 * compared, phrase by phrase, with the Python jieba package running in a child process; that test
 * is skipped where jieba cannot be imported. The generator runs as a child process too, and its
 * output is checked at fixed byte offsets, so a change of the format has to be made here as well.
 */
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/fs.h"
#include "base/json.h"
#include "base/process.h"
#include "lexicon/dictionary.h"
#include "lexicon/segmenter.h"
#include "testing/harness.h"
#include "testing/temp_dir.h"

namespace vantorel::lexicon {
namespace {

using Words = std::vector<std::string>;

// Copies the views segment() returns into strings, so the result no longer depends on the life of
// `text` and compares directly with an expected list.
Words words_of(std::string_view text) {
  Words out;
  for (auto word : segment(text)) out.emplace_back(word);
  return out;
}

// The cases cover both kinds of run: two spaces give two words while "\r\n" stays one, and an
// empty text gives an empty list, not one empty word.
TEST(Segmenter, KnownSentences) {
  struct Case {
    const char* text;
    Words words;
  } cases[] = {
      {"帮我识别图片里的文字", {"帮", "我", "识别", "图片", "里", "的", "文字"}},
      {"send_email", {"send", "_", "email"}},
      {"c++ 编程", {"c++", " ", "编程"}},
      {"AT&T手机", {"AT&T", "手机"}},
      {"OCR识别", {"OCR", "识别"}},
      {"图片识别", {"图片", "识别"}},
      {"a\r\nb", {"a", "\r\n", "b"}},
      {"  x", {" ", " ", "x"}},
      {"你好，世界！", {"你好", "，", "世界", "！"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(words_of(c.text), c.words) << c.text;
}

TEST(Segmenter, WordsCoverTheTextAndSurviveBadBytes) {
  // 0xff and 0xfe occur in no UTF-8 text, and 0x80 is a continuation byte with no lead byte before
  // it.
  std::string text = "abc\xff\xfe中文\x80 x";
  auto words = segment(text);
  std::string joined;
  for (auto w : words) joined += w;
  // Checks the joined bytes, not where the cuts fall: a bad byte may neither be dropped nor
  // replaced.
  EXPECT_EQ(joined, text);
}

TEST(Dictionary, SortedWithTotal) {
  const Dictionary& dict = Dictionary::embedded();
  ASSERT_GT(dict.size(), 300000u);
  EXPECT_GT(dict.total(), 60000000u);
  // Compares neighbours at a stride of 997 (words 0 and 1, then 997 and 998), a sample that keeps
  // the test quick. The strict order also rules out equal neighbours.
  for (std::size_t i = 1; i < dict.size(); i += 997) EXPECT_LT(dict.word(i - 1), dict.word(i));
  std::size_t at = dict.lower_bound("图片");
  ASSERT_LT(at, dict.size());
  EXPECT_EQ(dict.word(at), "图片");
  EXPECT_GT(dict.frequency(at), 0u);
  EXPECT_EQ(dict.find("图片"), at);
  // A beginning of longer text that is no entry itself: find() must give nothing here, where
  // lower_bound() would still give a position.
  EXPECT_FALSE(dict.find("图片识").has_value());

  // Each word keeps the part of speech the dictionary gives it.
  for (auto [word, tag] : {std::pair{"开会", "v"}, {"周一", "t"}, {"我", "r"}, {"饭店", "n"}, {"在", "p"}}) {
    auto i = dict.find(word);
    ASSERT_TRUE(i.has_value()) << word;
    EXPECT_EQ(dict.tag(*i), tag) << word;
  }

  // The sampled search finds what a plain search over all words finds.
  auto plain = [&](std::string_view text) {
    // Keeps the answer within [lo, hi]: words before lo sort before `text`, and words from hi on
    // do not. A text after the last word gives dict.size().
    std::size_t lo = 0, hi = dict.size();
    while (lo < hi) {
      std::size_t mid = lo + (hi - lo) / 2;
      if (dict.word(mid) < text) lo = mid + 1; else hi = mid;
    }
    return lo;
  };
  std::vector<std::string> probes = {"", "a", "zzzzzzzzzz", "\xff", "图", "图片识", "AT&", "12345678", "123456789"};
  for (std::size_t i = 0; i < dict.size(); i += 331) {
    std::string w(dict.word(i));
    probes.push_back(w);
    // For every 331st word, probes close around it: the word with a byte added sorts just after
    // it, the word less its last byte before it. Cuts are by byte, so they may split a Chinese
    // character, which a search by bytes must bear.
    probes.push_back(w + "\x01");
    if (w.size() > 1) probes.push_back(w.substr(0, w.size() - 1));
    // The last byte raised by one: "图片" ends in 0x87, so its probe ends in 0x88.
    if (!w.empty()) probes.push_back(w.substr(0, w.size() - 1) + static_cast<char>(w.back() + 1));
  }
  for (const auto& probe : probes) {
    ASSERT_EQ(dict.lower_bound(probe), plain(probe)) << probe;
    // Half the answer is a start at or before it, so the search must still reach the same place:
    // for an answer of 1000, a start at 500 gives 1000.
    std::size_t from = plain(probe) / 2;
    ASSERT_EQ(dict.lower_bound(probe, from), std::max(from, plain(probe))) << probe;
  }
}

// Mixed Chinese and Latin phrases, the same every run.
std::vector<std::string> phrases() {
  std::vector<std::string> out = {
      "我们在北京大学学习自然语言处理",
      "今天天气很好，我们去公园散步吧",
      "请把这个PDF文件转换成Word文档",
      "How to 发送 email 给我的同事？",
      "iPhone15的价格是多少",
      "用Python3.11写一个web服务器",
      "下载安装VS Code并配置C++环境",
      "打开http://example.com/a_b-c%20d网页",
      "100%的人都喜欢吃苹果",
      "截图里有一张二维码，帮我识别一下",
      "把会议安排在下周三下午3点",
      "数据库连接失败：timeout after 30s",
      "中华人民共和国成立于1949年",
      "他说：“这不是我的错。”",
      "\t空格\r\n换行 混合\u3000全角空格",
  };
  const std::vector<std::string> han = {
      "识别", "图片", "文字", "发送", "邮件", "日历", "会议", "安排", "搜索", "工具", "翻译", "天气", "北京",
      "上海", "机器学习", "人工智能", "深度学习", "自然语言", "计算机", "程序员", "编程", "手机", "电脑",
      "文件", "表格", "提取", "截图", "屏幕", "扫描", "文档", "生成", "报告", "数据", "分析", "图表", "帮我",
      "一下", "怎么", "如何", "可以", "我想", "请问", "这个", "那个", "长江大桥", "南京市", "研究生命",
      "的", "了", "和", "是", "在", "有", "我", "你", "他", "们", "中", "大", "小", "不", "也",
  };
  const std::vector<std::string> latin = {
      "OCR", "ocr", "PDF", "email", "send_email", "c++", "C#", "AT&T", "node.js", "x86_64", "v1.2.3",
      "GPT-4", "100%", "a", "b", "x", "1", "42", "3.14", "API", "http", "json", "UTF-8", "iPad", "Wi-Fi",
  };
  const std::vector<std::string> separators = {"", "", "", " ", "，", "。", "、", "_", "-", "!", "?",
                                               "\t", "\r\n", "  ", "（", "）", "：", "/", "\u3000"};
  // The standard fixes the numbers mt19937 gives for a seed, but not those of its distributions;
  // taking remainders keeps the phrases the same with any standard library.
  std::mt19937 rng(20240613);
  auto pick = [&](const std::vector<std::string>& from) { return from[rng() % from.size()]; };
  // Adds 385 made phrases to the 15 written ones, each of one to seven pieces, about a third of
  // them Latin. Three of the 19 separators are empty, so some pieces touch and the segmenter must
  // find the border itself.
  while (out.size() < 400) {
    std::string phrase;
    int pieces = 1 + static_cast<int>(rng() % 7);
    for (int i = 0; i < pieces; ++i) {
      if (i > 0) phrase += pick(separators);
      phrase += (rng() % 3 == 0) ? pick(latin) : pick(han);
    }
    out.push_back(phrase);
  }
  return out;
}

// The dictionary package's own segmenter, precise mode without the
// statistical model, as the reference.
constexpr const char* kPython = "/usr/bin/python3";
// Takes the dictionary path and a cache directory as arguments, reads a JSON list of phrases from
// stdin and prints a list of word lists. HMM=False turns off the recognition of unknown words,
// which segment() does not do either.
constexpr const char* kReference = R"(
import json, logging, sys
import jieba
jieba.setLogLevel(logging.ERROR)
tokenizer = jieba.Tokenizer(dictionary=sys.argv[1])
tokenizer.tmp_dir = sys.argv[2]
phrases = json.loads(sys.stdin.read())
print(json.dumps([list(tokenizer.cut(p, HMM=False)) for p in phrases]))
)";

TEST(Segmenter, MatchesThePackagesOwnSegmenter) {
  base::ProcessSpec probe;
  probe.program = kPython;
  probe.args = {"-c", "import jieba"};
  base::ProcessOptions quick;
  quick.timeout = std::chrono::seconds(60);
  auto probed = base::system_process_runner().run(probe, quick);
  // A failed start, an end other than a normal exit and a failed import all lead to the skip;
  // after this point a failure of the reference fails the test.
  if (!probed || probed->end != base::ProcessEnd::kExited || probed->exit_code != 0) {
    GTEST_SKIP() << "reference segmenter unavailable: " << kPython
                 << " cannot import jieba (install the Debian package python3-jieba)";
  }

  vantorel::testing::TempDir cache;
  const auto inputs = phrases();
  base::ProcessSpec spec;
  spec.program = kPython;
  // With -c, Python puts "-c" itself in sys.argv[0], so the two paths arrive as argv[1] and
  // argv[2].
  spec.args = {"-c", kReference, VANTOREL_JIEBA_DICT_PATH, cache.path().string()};
  base::ProcessOptions options;
  options.input = base::dump(base::Json(inputs));
  options.timeout = std::chrono::seconds(120);
  auto ran = base::system_process_runner().run(spec, options);
  ASSERT_TRUE(ran.has_value()) << ran.error().message;
  ASSERT_EQ(ran->exit_code, 0) << ran->stderr_bytes;
  auto expected = base::parse(ran->stdout_bytes);
  ASSERT_TRUE(expected.has_value()) << expected.error().message;
  // Guards the indexing below, which pairs the answers with the phrases by position.
  ASSERT_EQ(expected->size(), inputs.size());

  int differences = 0;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    Words theirs = (*expected)[i].get<Words>();
    Words ours = words_of(inputs[i]);
    // The count rises for each differing phrase, but the first five alone are printed.
    if (ours != theirs && ++differences <= 5) {
      ADD_FAILURE() << "phrase " << i << " \"" << inputs[i] << "\": ours " << base::dump(base::Json(ours))
                    << " reference " << base::dump(base::Json(theirs));
    }
  }
  EXPECT_EQ(differences, 0);
}

// Each bad input must end the generator with status 1 and the line's number on stderr: a missing
// frequency, an empty line, a frequency that is no number or exceeds 32 bits, invalid UTF-8, and a
// fourth field.
TEST(DictionaryGenerator, RejectsABadLineWithItsNumber) {
  vantorel::testing::TempDir dir;
  struct Case {
    const char* content;
    const char* where;
  } cases[] = {
      {"好 3 a\n坏\n", ":2: "},
      {"好 3 a\n\n", ":2: "},
      {"好 3 a\n词 x n\n", ":2: "},
      {"好 3 a\n词 1 n\n词 99999999999 n\n", ":3: "},
      {"\xff\xfe 1 n\n", ":1: "},
      {"a 1 n extra\n", ":1: "},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(base::default_file_system().atomic_write(dir.path() / "dict.txt", c.content).has_value());
    base::ProcessSpec spec;
    spec.program = VANTOREL_DICTGEN;
    spec.args = {(dir.path() / "dict.txt").string(), (dir.path() / "out.bin").string(),
                 (dir.path() / "out.cc").string()};
    auto ran = base::system_process_runner().run(spec, {});
    ASSERT_TRUE(ran.has_value());
    EXPECT_EQ(ran->exit_code, 1) << c.content;
    EXPECT_NE(ran->stderr_bytes.find(c.where), std::string::npos) << ran->stderr_bytes;
  }

  // Unsorted, with "b" twice and "a" without a tag, to exercise sorting, repeats and the empty tag
  // in one run.
  ASSERT_TRUE(base::default_file_system().atomic_write(dir.path() / "dict.txt", "b 2 n\na 1\nb 5 x\n").has_value());
  base::ProcessSpec spec;
  spec.program = VANTOREL_DICTGEN;
  spec.args = {(dir.path() / "dict.txt").string(), (dir.path() / "out.bin").string(), (dir.path() / "out.cc").string()};
  auto ran = base::system_process_runner().run(spec, {});
  ASSERT_TRUE(ran.has_value());
  EXPECT_EQ(ran->exit_code, 0) << ran->stderr_bytes;
  std::string bin = base::default_file_system().read_file(dir.path() / "out.bin").value_or("");
  // Header, one sample, two words (a repeat keeps its last frequency and
  // tag; a line without a tag gives none), their tags, the words, and the
  // tag names in the order first seen; the total of all lines.
  const std::string tag_names("\0n\0x\0", 5);
  ASSERT_EQ(bin.size(), 36u + 8 + 4 * 3 + 4 * 2 + 2 + 2 + tag_names.size());
  // The explicit length keeps the closing zero byte, at which a plain C string would end.
  EXPECT_EQ(bin.substr(0, 8), std::string("VJDICT3\0", 8));
  std::uint64_t total = 0;
  std::memcpy(&total, bin.data() + 8, 8);
  // 2 + 1 + 5: the replaced frequency of "b" still counts, though the two kept ones sum to 6.
  EXPECT_EQ(total, 8u);
  EXPECT_EQ(bin.substr(bin.size() - tag_names.size()), tag_names);
  EXPECT_EQ(bin.substr(bin.size() - tag_names.size() - 2, 2), "ab");
  // One byte per word, an index into the tag names: "a" has 0, the empty name, and "b" has 2, "x".
  // Name 1, "n", stays in the table though no word uses it any more.
  EXPECT_EQ(bin.substr(36 + 8 + 12 + 8, 2), std::string("\0\2", 2));
  std::uint32_t freq_b = 0;
  // Byte 60 holds the second frequency, that of "b", since the words are sorted. memcpy reads it
  // whatever the alignment of the buffer.
  std::memcpy(&freq_b, bin.data() + 36 + 8 + 12 + 4, 4);
  EXPECT_EQ(freq_b, 5u);
  // The generated source pulls the binary in through the assembler's .incbin directive instead of
  // spelling out its bytes.
  EXPECT_NE(base::default_file_system().read_file(dir.path() / "out.cc").value_or("").find(".incbin"), std::string::npos);
}

}  // namespace
}  // namespace vantorel::lexicon
