/*
 * Checks a JSON record reader and writer by declaring small types and comparing the values and
 * exact error texts they give. A type joins in through a read_value overload, which hands the
 * input to a static table of names and members; a table can hold other such types, so one read
 * call descends through nested records, lists and unions. The first failure comes back as a
 * message, except where a lenient field or an untagged union absorbs it. Tables that can also
 * write turn a value back into JSON. Table order matters: it fixes positional arrays, numbered
 * tags, the order of names in errors and which missing field is reported.
 */
#include "base/record.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vantorel::base::record {
namespace {

// ---- A small family of declared records -----------------------------------

enum class Color { kRed, kGreen, kBlue };

Result<Color> read_value(const Input& in, As<Color>) {
  // Built once, on the first call, and shared by later ones. The order of the pairs is the order
  // in which an unknown name's error lists the choices: "expected one of `red`, `green`, `blue`".
  static const Enum<Color> kColors(
      {{"red", Color::kRed}, {"green", Color::kGreen}, {"blue", Color::kBlue}});
  return kColors.read(in);
}

// With a single required field, the positional form takes exactly one element: [5] reads as n = 5,
// while [] fails with "expected struct Inner with 1 element".
struct Inner {
  std::uint32_t n = 0;
  // Needed so that whole vectors of Inner can be compared in the expectations below.
  bool operator==(const Inner&) const = default;
};

Result<Inner> read_value(const Input& in, As<Inner>) {
  static const auto kFields = Fields<Inner>("Inner").required("n", &Inner::n);
  return kFields.read(in);
}

// Mixes required, optional and defaulted members, so one type shows how each treats an absent key,
// a null and a wrong kind.
struct Sample {
  std::string name;
  std::optional<std::uint32_t> count;
  bool flag = false;
  std::vector<Inner> items;
  std::optional<Color> color;
};

Result<Sample> read_value(const Input& in, As<Sample>) {
  // Reordering these calls changes behaviour: the order is that of the positional form. As the
  // last field is optional and not defaulted, an array must hold all 5 elements, even though two
  // fields in the middle have defaults.
  static const auto kFields = Fields<Sample>("Sample")
                                  .required("name", &Sample::name)
                                  .optional("count", &Sample::count)
                                  .defaulted("flag", &Sample::flag, false)
                                  .defaulted("items", &Sample::items, {})
                                  .optional("color", &Sample::color);
  return kFields.read(in);
}

// A tagged union with a nested record, and an untagged union around it.
struct Circle {
  double radius = 0;
  std::optional<Color> color;
};
struct Square {
  std::uint64_t side = 0;
  // Starts empty here, but a square read without a label gets "plain", because the default given
  // in the table wins over the member's own initial value.
  std::string label;
};
// The alternative held in value records which tag was read, so the tag itself needs no member.
struct Shape {
  std::variant<Circle, Square> value;
};

Result<Shape> read_value(const Input& in, As<Shape>) {
  // The order of the variants is also their number: where numbered tags are allowed, 0 means
  // circle and 1 means square. Adding a variant anywhere but at the end would change what such
  // input means. The names given to the variants, such as Shape::Circle, appear in errors about
  // length.
  static const auto kUnion =
      TaggedUnion<Shape>("Shape", "kind")
          .variant("circle", Fields<Circle>::variant("Shape::Circle")
                                 .required("radius", &Circle::radius)
                                 .optional("color", &Circle::color))
          .variant("square", Fields<Square>::variant("Shape::Square")
                                 .required("side", &Square::side)
                                 .defaulted("label", &Square::label, "plain"));
  return kUnion.read(in);
}

struct Content {
  std::variant<std::string, std::vector<Shape>> value;
};

Result<Content> read_value(const Input& in, As<Content>) {
  // A string and an array cannot be mistaken for each other, so at most one alternative fits a
  // given input. When neither fits, the error names only the union and not what each alternative
  // disliked.
  static const auto kUnion =
      Untagged<Content>("Content").alternative<std::string>().alternative<std::vector<Shape>>();
  return kUnion.read(in);
}

// Reaches Shape through Content, which brings in the looser rules for values inside a union, such
// as numbered tags. The values in meta stay plain Json and are not interpreted.
struct Drawing {
  Content content;
  std::map<std::string, Json> meta;
};

Result<Drawing> read_value(const Input& in, As<Drawing>) {
  static const auto kFields = Fields<Drawing>("Drawing")
                                  .required("content", &Drawing::content)
                                  .defaulted("meta", &Drawing::meta, {});
  return kFields.read(in);
}

// Gives the error text for a JSON text read as T. A text that reads successfully yields a marker
// instead, so a case that wrongly succeeds shows up as a plain text mismatch.
template <class T>
std::string error_of(const char* text) {
  auto result = read<T>(Json::parse(text));
  if (result) return "<no error>";
  return result.error().message;
}

struct Case {
  const char* json;
  const char* message;
};

// ---- Error texts -----------------------------------------------------------

TEST(RecordReader, ErrorTextsOfAPlainRecord) {
  // The wording separates two failures. A number of the right kind but out of range is an "invalid
  // value": 4294967296 is 2^32, one more than a u32 holds. A different kind is an "invalid type",
  // and 2.0 counts as one for a u32 although it is whole. A defaulted field still refuses null;
  // its default covers absence only.
  const Case cases[] = {
      {R"({})", "missing field `name`"},
      {R"({"count":1})", "missing field `name`"},
      {R"(null)", "invalid type: unit value, expected struct Sample"},
      {R"(true)", "invalid type: boolean `true`, expected struct Sample"},
      {R"(5)", "invalid type: integer `5`, expected struct Sample"},
      {R"("x")", "invalid type: string \"x\", expected struct Sample"},
      {R"({"name":null})", "invalid type: unit value, expected a string"},
      {R"({"name":false})", "invalid type: boolean `false`, expected a string"},
      {R"({"name":-5})", "invalid type: integer `-5`, expected a string"},
      {R"({"name":1.5})", "invalid type: floating point `1.5`, expected a string"},
      {R"({"name":64000.0})", "invalid type: floating point `64000.0`, expected a string"},
      {R"({"name":[]})", "invalid type: sequence, expected a string"},
      {R"({"name":{}})", "invalid type: map, expected a string"},
      {R"({"name":"a","flag":null})", "invalid type: unit value, expected a boolean"},
      {R"({"name":"a","flag":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"name":"a","count":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"name":"a","count":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"name":"a","count":2.0})", "invalid type: floating point `2.0`, expected u32"},
      {R"({"name":"a","items":{}})", "invalid type: map, expected a sequence"},
      {R"({"name":"a","items":[{"n":1},{}]})", "missing field `n`"},
      {R"({"name":"a","items":[7]})", "invalid type: integer `7`, expected struct Inner"},
      {R"({"name":"a","color":"pink"})",
       "unknown variant `pink`, expected one of `red`, `green`, `blue`"},
      {R"({"name":"a","color":3})", "invalid type: integer `3`, expected string or map"},
      {R"({"name":"a","color":{"red":1}})", "invalid type: integer `1`, expected unit"},
      {R"({"name":"a","color":{"red":{}}})", "invalid type: map, expected unit"},
      {R"({"name":"a","color":{"red":null,"blue":null}})",
       "invalid value: map, expected map with a single key"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of<Sample>(c.json), c.message) << c.json;
  }
}

// The order in which keys are written in the JSON text plays no part. In the first case flag comes
// first and is wrong too, yet the message is about color.
TEST(RecordReader, PresentKeysInByteOrderThenFirstMissingInDeclarationOrder) {
  const Case cases[] = {
      // "color" < "count" < "flag" < "items": the first failing present key wins.
      {R"({"flag":1,"count":"x","color":"pink"})",
       "unknown variant `pink`, expected one of `red`, `green`, `blue`"},
      {R"({"flag":1,"count":"x"})", "invalid type: string \"x\", expected u32"},
      // A bad present value beats a missing required field.
      {R"({"items":5})", "invalid type: integer `5`, expected a sequence"},
      // Upper case sorts before lower case in byte order; unknown keys are ignored.
      {R"({"Zed":1,"name":"a","flag":0})", "invalid type: integer `0`, expected a boolean"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of<Sample>(c.json), c.message) << c.json;
  }

  // Declares b before a on purpose, so that declaration order and byte order disagree. With the
  // members the other way round, both checks below would pass under either rule.
  struct Two {
    std::string b;
    std::string a;
  };
  const auto fields = Fields<Two>("Two").required("b", &Two::b).required("a", &Two::a);
  // Both missing: the first in declaration order ("b") is reported.
  EXPECT_EQ(fields.read(Json::parse("{}")).error().message, "missing field `b`");
  // Both bad: "a" is read first by byte order.
  EXPECT_EQ(fields.read(Json::parse(R"({"b":1,"a":2})")).error().message,
            "invalid type: integer `2`, expected a string");
}

TEST(RecordReader, OptionalAndDefaultedFields) {
  // The unknown key "extra" must be skipped without an error, whatever its value.
  auto full = read<Sample>(Json::parse(
      R"({"name":"n","count":3,"flag":true,"items":[{"n":4}],"color":"blue","extra":[1,2]})"));
  ASSERT_TRUE(full) << full.error().message;
  EXPECT_EQ(full->name, "n");
  EXPECT_EQ(full->count, 3u);
  EXPECT_TRUE(full->flag);
  EXPECT_EQ(full->items, std::vector<Inner>{Inner{4}});
  EXPECT_EQ(full->color, Color::kBlue);

  // For an optional field null means the same as absent. The keys flag and items are left out
  // rather than set to null, since a defaulted field would reject null.
  auto sparse = read<Sample>(Json::parse(R"({"name":"n","count":null,"color":null})"));
  ASSERT_TRUE(sparse) << sparse.error().message;
  EXPECT_EQ(sparse->count, std::nullopt);
  EXPECT_FALSE(sparse->flag);
  EXPECT_TRUE(sparse->items.empty());
  EXPECT_EQ(sparse->color, std::nullopt);

  // The one-key-object form of an enumeration.
  auto keyed = read<Sample>(Json::parse(R"({"name":"n","color":{"green":null}})"));
  ASSERT_TRUE(keyed);
  EXPECT_EQ(keyed->color, Color::kGreen);

  // A Json built in code holds small integers as signed values; they read too.
  Json built = {{"name", "n"}, {"count", 7}};
  auto from_code = read<Sample>(built);
  ASSERT_TRUE(from_code) << from_code.error().message;
  EXPECT_EQ(from_code->count, 7u);
}

// Lenient fields take a value of the wrong kind, null included, as absent.
struct Loose {
  std::optional<std::string> name;
  bool flag = true;
  // The same value as the fallback in the first table below, but not in the custom one, which
  // falls back to 7.
  std::uint32_t turns = 64;
};

TEST(RecordReader, LenientFieldsNeverFail) {
  static const auto kFields = Fields<Loose>("Loose")
                                  .lenient("name", &Loose::name, std::nullopt)
                                  .lenient("flag", &Loose::flag, true)
                                  .lenient("turns", &Loose::turns, 64u);
  // Hides the outer Case within this test, because here the outcome is a set of values and not a
  // message.
  struct Case {
    const char* json;
    std::optional<std::string> name;
    bool flag;
    std::uint32_t turns;
  };
  // Falling back covers more than wrong kinds: -1 and 4294967296 are integers but do not fit a
  // u32, so turns becomes 64 for them as well. The second row shows that good values are kept and
  // not replaced.
  const Case cases[] = {
      {R"({})", std::nullopt, true, 64},
      {R"({"name":"n","flag":false,"turns":3})", "n", false, 3},
      {R"({"name":null,"flag":null,"turns":null})", std::nullopt, true, 64},
      {R"({"name":5,"flag":"false","turns":-1})", std::nullopt, true, 64},
      {R"({"name":["n"],"flag":0,"turns":4294967296})", std::nullopt, true, 64},
      {R"({"turns":2.0})", std::nullopt, true, 64},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    // This variable hides the read function template for the rest of the loop body.
    auto read = kFields.read(Json::parse(c.json));
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read->name, c.name);
    EXPECT_EQ(read->flag, c.flag);
    EXPECT_EQ(read->turns, c.turns);
  }
  // A custom reader decides what reads; its failure falls back too.
  static const auto kCustom = Fields<Loose>("Loose").lenient(
      "turns", &Loose::turns, 7u, ReadFn<std::uint32_t>([](const Input& in) -> Result<std::uint32_t> {
        // Accepts strings only and returns their length in bytes, which no built-in integer
        // reading would do, so a 3 from "abc" proves that this reader ran.
        if (!in.json().is_string()) return std::unexpected(Error::custom("no"));
        return static_cast<std::uint32_t>(in.json().get<std::string>().size());
      }));
  EXPECT_EQ(kCustom.read(Json::parse(R"({"turns":"abc"})"))->turns, 3u);
  // The number 3 would be fine for a plain u32, but the custom reader refuses it. The result is
  // the 7 from this table and not the member's initial 64.
  EXPECT_EQ(kCustom.read(Json::parse(R"({"turns":3})"))->turns, 7u);
}

TEST(RecordReader, PositionalForm) {
  // Elements are matched to fields in the order of the table. Nesting works the same way: in [[5]]
  // the outer array is the items list and the inner one is a single Inner with n = 5.
  auto full = read<Sample>(Json::parse(R"(["n", 3, true, [[5]], "red"])"));
  ASSERT_TRUE(full) << full.error().message;
  EXPECT_EQ(full->name, "n");
  EXPECT_EQ(full->items, std::vector<Inner>{Inner{5}});
  EXPECT_EQ(full->color, Color::kRed);

  // Being left off and being null differ here too: null in the third place is a wrong type for
  // flag, although flag has a default.
  const Case cases[] = {
      // An optional field must be there (as null); only defaulted fields may be
      // left off the end.
      {R"(["n"])", "invalid length 1, expected struct Sample with 5 elements"},
      {R"([])", "invalid length 0, expected struct Sample with 5 elements"},
      {R"(["n", null, false, [], null, 1])",
       "invalid length 6, expected fewer elements in array"},
      {R"(["n", null, null])", "invalid type: unit value, expected a boolean"},
      {R"({"name":"a","items":[[]]})", "invalid length 0, expected struct Inner with 1 element"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of<Sample>(c.json), c.message) << c.json;
  }

  // Both defaulted fields stand at the end, so an array may stop after the first element. The
  // table's defaults differ from the initial values here, which shows that the reader applies the
  // former.
  struct Tail {
    std::string a;
    bool b = false;
    std::string c;
  };
  const auto tail = Fields<Tail>("Tail")
                        .required("a", &Tail::a)
                        .defaulted("b", &Tail::b, true)
                        .defaulted("c", &Tail::c, "dflt");
  auto cut = tail.read(Json::parse(R"(["x"])"));
  ASSERT_TRUE(cut);
  EXPECT_TRUE(cut->b);
  EXPECT_EQ(cut->c, "dflt");
}

TEST(RecordReader, TaggedUnion) {
  // The integer 2 is accepted for a floating point member, and the unknown key "other" is ignored
  // as in a plain record.
  auto circle = read<Shape>(Json::parse(R"({"kind":"circle","radius":2,"other":1})"));
  ASSERT_TRUE(circle) << circle.error().message;
  EXPECT_DOUBLE_EQ(std::get<Circle>(circle->value).radius, 2.0);

  // In the positional form the tag comes first and the variant's fields follow, so 4 is the side
  // and the omitted label takes its default.
  auto square = read<Shape>(Json::parse(R"(["square", 4])"));
  ASSERT_TRUE(square) << square.error().message;
  EXPECT_EQ(std::get<Square>(square->value).side, 4u);
  EXPECT_EQ(std::get<Square>(square->value).label, "plain");

  // Lengths in these errors count the fields after the tag, not the whole array: ["circle"] has
  // length 0, and ["square", 1, "x", 3] has length 3 where 2 are expected.
  const Case cases[] = {
      {R"(null)", "invalid type: unit value, expected internally tagged enum Shape"},
      {R"("circle")", "invalid type: string \"circle\", expected internally tagged enum Shape"},
      {R"({"radius":1})", "missing field `kind`"},
      {R"([])", "missing field `kind`"},
      {R"({"kind":"Circle"})", "unknown variant `Circle`, expected `circle` or `square`"},
      {R"({"kind":null})", "invalid type: unit value, expected variant identifier"},
      // At the top level the tag must be a string.
      {R"({"kind":0,"radius":1})", "invalid type: integer `0`, expected variant identifier"},
      // The tag is checked before any field.
      {R"({"kind":"hexagon","radius":"x"})",
       "unknown variant `hexagon`, expected `circle` or `square`"},
      {R"({"kind":"circle"})", "missing field `radius`"},
      {R"({"kind":"square","side":-2})", "invalid value: integer `-2`, expected u64"},
      {R"({"kind":"circle","radius":"big"})", "invalid type: string \"big\", expected f64"},
      // Inside a union's content: {} is a unit value of an enumeration, and the
      // positional form counts "elements in sequence".
      {R"(["circle"])", "invalid length 0, expected struct variant Shape::Circle with 2 elements"},
      {R"(["square", 1, "x", 3])", "invalid length 3, expected 2 elements in sequence"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of<Shape>(c.json), c.message) << c.json;
  }

  // The same {"red":{}} is an error for the color of a Sample, which is read outside any union.
  // Only null is accepted as the unit value there.
  auto unit = read<Shape>(Json::parse(R"({"kind":"circle","radius":1,"color":{"red":{}}})"));
  ASSERT_TRUE(unit) << unit.error().message;
  EXPECT_EQ(std::get<Circle>(unit->value).color, Color::kRed);
}

TEST(RecordReader, UntaggedUnionAndNumberedTagsInsideIt) {
  auto text = read<Drawing>(Json::parse(R"({"content":"hello"})"));
  ASSERT_TRUE(text);
  EXPECT_EQ(std::get<std::string>(text->content.value), "hello");

  // Inside a union's content a nested tag may be the variant's position.
  auto shapes = read<Drawing>(Json::parse(
      R"({"content":[{"kind":1,"side":3},[0,1.5,null]],"meta":{"k":[1]}})"));
  ASSERT_TRUE(shapes) << shapes.error().message;
  // The first element has tag 1, a square with side 3. The second is positional: tag 0, radius
  // 1.5, and a null that has to be there because color is optional but not defaulted.
  const auto& list = std::get<std::vector<Shape>>(shapes->content.value);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(std::get<Square>(list[0].value).side, 3u);
  EXPECT_DOUBLE_EQ(std::get<Circle>(list[1].value).radius, 1.5);
  EXPECT_EQ(shapes->meta.at("k"), Json::parse("[1]"));

  // An empty array has no element that could fail, so it reads as an empty list of shapes and not
  // as an error.
  auto empty = read<Drawing>(Json::parse(R"({"content":[]})"));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(std::get<std::vector<Shape>>(empty->content.value).empty());

  // Hiding the inner message applies only to what lies inside the union. A missing content or a
  // bad meta belongs to the record around it, so those two keep their specific texts.
  const Case cases[] = {
      {R"({"content":5})", "data did not match any variant of untagged enum Content"},
      // One failing element fails the whole union, and its own message is hidden.
      {R"({"content":[{"kind":"square","side":1},{"kind":"oval"}]})",
       "data did not match any variant of untagged enum Content"},
      {R"({"content":[{"kind":7}]})", "data did not match any variant of untagged enum Content"},
      {R"({})", "missing field `content`"},
      {R"({"content":"x","meta":[]})", "invalid type: sequence, expected a map"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of<Drawing>(c.json), c.message) << c.json;
  }

  // The out-of-range position gives its own text when read in buffered mode.
  auto bad_index = read<Shape>(Input(Json::parse(R"({"kind":7})"), true));
  // The true passed to Input gives a top-level value the rules used inside a union, where the
  // number 7 is looked up as a position. Reading Shape directly is what makes the text visible,
  // since Content would replace it with its own.
  ASSERT_FALSE(bad_index);
  EXPECT_EQ(bad_index.error().message, "invalid value: integer `7`, expected variant index 0 <= i < 2");
}

TEST(RecordReader, CustomFieldReader) {
  struct Port {
    int port = 0;
  };
  const auto fields = Fields<Port>("Port").required(
      "port", &Port::port, ReadFn<int>([](const Input& in) -> Result<int> {
        // Reading through a 16-bit type does the range check: 70000 exceeds 65535 and fails here
        // with "expected u16", although the member is an int. Zero passes this step and needs the
        // separate test below.
        auto v = read<std::uint16_t>(in);
        // Hands the inner error on unchanged, so the caller sees the standard wording.
        if (!v) return std::unexpected(v.error());
        if (*v == 0) return std::unexpected(Error::invalid_value(in.json(), "a non-zero port"));
        return static_cast<int>(*v);
      }));
  EXPECT_EQ(fields.read(Json::parse(R"({"port":8080})"))->port, 8080);
  EXPECT_EQ(fields.read(Json::parse(R"({"port":0})")).error().message,
            "invalid value: integer `0`, expected a non-zero port");
  EXPECT_EQ(fields.read(Json::parse(R"({"port":70000})")).error().message,
            "invalid value: integer `70000`, expected u16");
}

// ---- Descriptions ----------------------------------------------------------

TEST(RecordReader, DescriptionsOfFoundValues) {
  // Floating point values are written out without an exponent: 1e21 becomes 22 digits and ".0",
  // and 1e-7 becomes 0.0000001. The ".0" keeps a whole number distinct from an integer, and -0.0
  // keeps its sign. The two long integers are the largest unsigned and the smallest signed 64-bit
  // values. The last string has 16 << 20 = 16777216 bytes, of which 200 are quoted.
  const std::pair<Json, std::string> cases[] = {
      {Json::parse("0.1"), "floating point `0.1`"},
      {Json::parse("-0.0"), "floating point `-0.0`"},
      {Json::parse("1e21"), "floating point `1000000000000000000000.0`"},
      {Json::parse("1e-7"), "floating point `0.0000001`"},
      {Json::parse("123.456"), "floating point `123.456`"},
      {Json::parse("18446744073709551615"), "integer `18446744073709551615`"},
      {Json::parse("-9223372036854775808"), "integer `-9223372036854775808`"},
      {Json::parse(R"("a\"b\\c\nd\te\u0001")"), R"(string "a\"b\\c\nd\te\u{1}")"},
      {Json::parse(R"("héllo 'q'")"), "string \"héllo 'q'\""},
      {Json(nullptr), "unit value"},
      // A long string is quoted as an excerpt, then its full length.
      {Json(std::string(16 << 20, 'z')), "string \"" + std::string(200, 'z') + "…\" (16777216 bytes)"},
  };
  for (const auto& [json, text] : cases) {
    // The streamed text is produced only when the check fails, so the 16 MiB string is not dumped
    // in a passing run.
    EXPECT_EQ(unexpected(json), text) << json.dump();
  }
}

TEST(RecordReader, ErrorConstructors) {
  EXPECT_EQ(Error::duplicate_field("id").message, "duplicate field `id`");
  // The wording depends on how many names there are: one stands alone, two are joined by "or" as
  // in the Shape errors, three or more follow "one of", and an empty list has its own sentence.
  EXPECT_EQ(Error::unknown_variant("x", {"a"}).message, "unknown variant `x`, expected `a`");
  EXPECT_EQ(Error::unknown_variant("x", {}).message, "unknown variant `x`, there are no variants");
  // An unknown name comes from the input and may be huge, so it is cut to 200 characters with its
  // full size added: 1 << 20 = 1048576 bytes.
  EXPECT_EQ(Error::unknown_variant(std::string(1 << 20, 'v'), {"a"}).message,
            "unknown variant `" + std::string(200, 'v') + "…` (1048576 bytes), expected `a`");
  EXPECT_EQ(one_of({"a", "b", "c"}), "one of `a`, `b`, `c`");
}

TEST(RecordReader, IntegerRanges) {
  // Each failing integer here lies just one step outside its type: 2^63 for i64, and -2^31 - 1 for
  // i32. The unsigned limits further down must still read exactly.
  EXPECT_EQ(read<std::int64_t>(Json::parse("9223372036854775808")).error().message,
            "invalid value: integer `9223372036854775808`, expected i64");
  EXPECT_EQ(read<std::int32_t>(Json::parse("-2147483649")).error().message,
            "invalid value: integer `-2147483649`, expected i32");
  EXPECT_EQ(*read<std::int64_t>(Json::parse("-3")), -3);
  EXPECT_EQ(*read<std::uint64_t>(Json::parse("18446744073709551615")),
            18446744073709551615ull);
  EXPECT_EQ(*read<std::uint32_t>(Json::parse("4294967295")), 4294967295u);
  EXPECT_EQ(read<std::uint8_t>(Json::parse("\"1\"")).error().message,
            "invalid type: string \"1\", expected u8");
  // Integers widen to floating point, but not the reverse: 2.0 is refused for a u32 in the record
  // tests.
  EXPECT_DOUBLE_EQ(*read<double>(Json::parse("-3")), -3.0);
}

// ---- The write side --------------------------------------------------------

struct Leaf {
  std::string name;
  std::optional<std::uint32_t> size;

  // Lets the round-trip test compare whole lists and maps of leaves. Tree has no such operator, so
  // it is compared member by member there.
  bool operator==(const Leaf&) const = default;
};

struct Tree {
  std::string id;
  std::optional<std::string> label;  // left out when absent
  std::optional<double> weight;      // null when absent
  std::vector<Leaf> leaves;
  std::map<std::string, Leaf> named;  // left out while empty
  bool open = true;
};

// One table serves both directions, so the keys that are read and written cannot drift apart. It
// is a function-local static, built on first use, and the reference stays valid for later callers.
const WritableFields<Leaf>& leaf_fields() {
  static const auto kFields =
      WritableFields<Leaf>("Leaf").required("name", &Leaf::name).optional("size", &Leaf::size);
  return kFields;
}
Result<Leaf> read_value(const Input& in, As<Leaf>) { return leaf_fields().read(in); }
// Needed because Tree holds leaves in a list and in a map. Without a writer for Leaf, writing a
// Tree would fail as it does for Holder at the end.
Json write_value(const Leaf& leaf) { return leaf_fields().write(leaf); }

const WritableFields<Tree>& tree_fields() {
  // How a field is written when it has nothing to say is chosen per field: label disappears,
  // weight becomes null, and named disappears while it equals its default. A defaulted field
  // without that last setting is written even at its default, as open is.
  static const auto kFields = WritableFields<Tree>("Tree")
                                  .required("id", &Tree::id)
                                  .optional("label", &Tree::label, Absent::kOmit)
                                  .optional("weight", &Tree::weight)
                                  .defaulted("leaves", &Tree::leaves, {})
                                  .defaulted("named", &Tree::named, {}, Written::kUnlessDefault)
                                  .defaulted("open", &Tree::open, true);
  return kFields;
}

TEST(RecordWriter, AbsentFieldsAsDeclaredAndKeysInEitherOrder) {
  Tree tree;
  tree.id = "t";
  tree.leaves = {{"a", 3}, {"b", std::nullopt}};
  // write sorts the keys by bytes, so open precedes weight although it is declared last. The unset
  // label and the empty named are missing from the text, while open appears with its default
  // value.
  EXPECT_EQ(dump(tree_fields().write(tree)),
            R"({"id":"t","leaves":[{"name":"a","size":3},{"name":"b","size":null}],"open":true,"weight":null})");
  tree.label = "L";
  tree.weight = 1.5;
  tree.named["x"] = {"c", 1};
  tree.open = false;
  // write_ordered keeps the order of the table instead. The keys of a leaf look the same in both
  // outputs only because name precedes size in either order.
  EXPECT_EQ(dump(tree_fields().write_ordered(tree)),
            R"({"id":"t","label":"L","weight":1.5,"leaves":[{"name":"a","size":3},{"name":"b","size":null}],)"
            R"("named":{"x":{"name":"c","size":1}},"open":false})");
}

TEST(RecordWriter, WhatIsWrittenReadsBackTheSame) {
  Tree tree;
  tree.id = "t";
  tree.label = "L";
  tree.leaves = {{"a", 7}};
  tree.named["k"] = {"n", std::nullopt};
  // weight stays unset and is written as null, and so is the size of the leaf in the map. The
  // round trip therefore also checks that a written null comes back as an absent value.
  auto back = tree_fields().read(tree_fields().write(tree));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(back->id, tree.id);
  EXPECT_EQ(back->label, tree.label);
  EXPECT_EQ(back->weight, tree.weight);
  EXPECT_EQ(back->leaves, tree.leaves);
  EXPECT_EQ(back->named, tree.named);
  EXPECT_EQ(back->open, tree.open);
}

// A value type that reads but has no writer.
struct Opaque {
  int value = 0;
};
// Having this overload and no write_value is the whole point of the type: it can be a field of a
// table, but only for reading.
Result<Opaque> read_value(const Input& in, As<Opaque>) {
  auto v = read<int>(in);
  if (!v) return std::unexpected(v.error());
  return Opaque{*v};
}
struct Holder {
  Opaque opaque;
};

// A table of a type without a writer still reads; writing it is a
// programming error, reported as such.
TEST(RecordWriter, AFieldWithoutAWriterThrowsOnlyWhenWritten) {
  // Declaring the table has to compile and work even though Opaque cannot be written. The lack
  // shows only when write is called.
  static const auto kFields = WritableFields<Holder>("Holder").required("opaque", &Holder::opaque);
  auto read_back = kFields.read(Json::parse(R"({"opaque":4})"));
  ASSERT_TRUE(read_back);
  EXPECT_EQ(read_back->opaque.value, 4);
  // write returns the JSON itself and not a result that could carry an error, so a missing writer
  // is reported by an exception.
  EXPECT_THROW(kFields.write(*read_back), std::logic_error);
}

}  // namespace
}  // namespace vantorel::base::record
