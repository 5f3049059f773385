// Writing records and values: the compact and indented layouts, the value form's key order,
// text escapes, shortest floating-point forms, and round trips through both readers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "records/json.h"

namespace {

namespace json = kw::json;

enum class Game { Minecraft, Rust };
KW_ENUM(Game, "GameType", (Minecraft, "minecraft"), (Rust, "rust"));

struct Step {
  std::string kind;
  // An empty optional is written as null and not left out, so each written Step has both keys.
  std::optional<std::string> command;
  bool operator==(const Step&) const = default;
};
KW_RECORD(Step, "AutomationAction", KW_REQUIRED(kind), KW_OPTIONAL_DEFAULT_NONE(command));

struct Rule {
  std::string id;
  std::vector<Step> actions;
  std::vector<std::string> tags;
  std::optional<double> value;
  Game game = Game::Minecraft;
  std::optional<std::uint32_t> limit;
  bool enabled = true;
  bool operator==(const Rule&) const = default;
};
KW_RECORD(Rule, "AutomationRule", KW_REQUIRED(id), KW_REQUIRED(actions), KW_DEFAULT(tags, {}),
          KW_OPTIONAL_DEFAULT_NONE(value), KW_DEFAULT(game, Game::Minecraft), KW_OPTIONAL_DEFAULT_NONE(limit),
          KW_DEFAULT(enabled, true));

struct Template {
  std::string name;
  std::string id;
  std::uint64_t created_unix = 0;
  Rule fields;
  bool operator==(const Template&) const = default;
};
// Here the record macro is used in its two halves, a declaration and a separate definition, unlike
// the other records, which use KW_RECORD. The tests below expect the same behaviour from both.
KW_RECORD_DECL(Template);
KW_RECORD_DEF(Template, "ServerTemplate", KW_REQUIRED(name), KW_REQUIRED(id), KW_REQUIRED(created_unix),
              KW_REQUIRED(fields));

// Brings together the forms with their own writing rules: a 32-bit float, a signed integer, an
// optional float and a byte list, which is written as an array of numbers.
struct Sample {
  std::uint64_t ts_unix = 0;
  float cpu_percent = 0;
  std::int64_t delta = 0;
  std::optional<float> tps;
  std::vector<std::uint8_t> bytes;
  bool operator==(const Sample&) const = default;
};
KW_RECORD(Sample, "MetricsSample", KW_REQUIRED(ts_unix), KW_REQUIRED(cpu_percent), KW_DEFAULT(delta, 0),
          KW_OPTIONAL(tps), KW_DEFAULT(bytes, {}));

// `tags`, `limit` and `enabled` are left at their initial values, so the expected texts also show
// that defaults are written out. The quotes in the rule id force escaping, and the whole number 5
// must appear as 5.0 because its field is a double.
Template sample_template() {
  Template t;
  t.name = "Survival";
  t.id = "t-1";
  t.created_unix = 1700000000;
  t.fields.id = "r\"1\"";
  t.fields.actions = {{"command", "say hi"}, {"webhook", std::nullopt}};
  t.fields.value = 5;
  t.fields.game = Game::Rust;
  return t;
}

TEST(JsonWriter, IndentedLayout) {
  // Members follow declaration order with two blanks for each level. An empty list stays on one
  // line as [], and there is no line break after the last brace.
  EXPECT_EQ(json::to_indented(sample_template()),
            "{\n"
            "  \"name\": \"Survival\",\n"
            "  \"id\": \"t-1\",\n"
            "  \"created_unix\": 1700000000,\n"
            "  \"fields\": {\n"
            "    \"id\": \"r\\\"1\\\"\",\n"
            "    \"actions\": [\n"
            "      {\n"
            "        \"kind\": \"command\",\n"
            "        \"command\": \"say hi\"\n"
            "      },\n"
            "      {\n"
            "        \"kind\": \"webhook\",\n"
            "        \"command\": null\n"
            "      }\n"
            "    ],\n"
            "    \"tags\": [],\n"
            "    \"value\": 5.0,\n"
            "    \"game\": \"rust\",\n"
            "    \"limit\": null,\n"
            "    \"enabled\": true\n"
            "  }\n"
            "}");
}

TEST(JsonWriter, CompactLayoutAndValueKeyOrder) {
  const Template t = sample_template();
  const std::string declared =
      "{\"name\":\"Survival\",\"id\":\"t-1\",\"created_unix\":1700000000,\"fields\":{\"id\":\"r\\\"1\\\"\","
      "\"actions\":[{\"kind\":\"command\",\"command\":\"say hi\"},{\"kind\":\"webhook\",\"command\":null}],"
      "\"tags\":[],\"value\":5.0,\"game\":\"rust\",\"limit\":null,\"enabled\":true}}";
  EXPECT_EQ(json::to_compact(t), declared);
  // As a value the keys stand in byte order, in both layouts.
  const json::Value v = json::to_value(t);
  // The sorting applies at each level, so "command" now precedes "kind" inside the actions, the
  // reverse of their declared order.
  EXPECT_EQ(json::write_compact(v),
            "{\"created_unix\":1700000000,\"fields\":{\"actions\":[{\"command\":\"say hi\",\"kind\":\"command\"},"
            "{\"command\":null,\"kind\":\"webhook\"}],\"enabled\":true,\"game\":\"rust\",\"id\":\"r\\\"1\\\"\","
            "\"limit\":null,\"tags\":[],\"value\":5.0},\"id\":\"t-1\",\"name\":\"Survival\"}");
  // Empty lists and maps stay closed up even as elements of an indented list.
  EXPECT_EQ(json::write_indented(json::parse("{\"b\":[1,{}],\"a\":[],\"c\":{\"d\":null}}").value()),
            "{\n  \"a\": [],\n  \"b\": [\n    1,\n    {}\n  ],\n  \"c\": {\n    \"d\": null\n  }\n}");
  EXPECT_EQ(json::write_indented(json::Value(3)), "3");
  // The value reads back as the same record.
  EXPECT_EQ(json::from_value<Template>(v).value(), t);
}

TEST(JsonWriter, RoundTripsThroughBothForms) {
  const Template t = sample_template();
  for (const std::string& text : {json::to_compact(t), json::to_indented(t)}) {
    auto back = json::from_text<Template>(text);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, t);
  }
  Sample s{1, 12.3f, -5, std::nullopt, {0, 7, 255}};
  // 12.3 must be written from the 32-bit value itself. Widened to a double first, it would come
  // out as 12.300000190734863.
  EXPECT_EQ(json::to_compact(s), "{\"ts_unix\":1,\"cpu_percent\":12.3,\"delta\":-5,\"tps\":null,\"bytes\":[0,7,255]}");
  EXPECT_EQ(json::from_text<Sample>(json::to_indented(s)).value(), s);
  EXPECT_EQ(json::from_value<Sample>(json::to_value(s)).value(), s);
}

TEST(JsonWriter, TextEscapes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain / \x7f", "\"plain / \x7f\""},
      {"q\"b\\", "\"q\\\"b\\\\\""},
      {"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
      {std::string("\x00\x01\x1f", 3), "\"\\u0000\\u0001\\u001f\""},
      {"line\nbreak\t\"é\"", "\"line\\nbreak\\t\\\"é\\\"\""},
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
      // Bytes that are not UTF-8 would make text no reader accepts.
      {"a\xff"
       "b\xc3",
       "\"a\xef\xbf\xbd"
       "b\xef\xbf\xbd\""},
  };
  for (const auto& [text, written] : cases) {
    SCOPED_TRACE(written);
    const std::string out = json::to_compact(text);
    EXPECT_EQ(out, written);
    // A raw line break is never written, so compact text stays on one line.
    EXPECT_EQ(out.find('\n'), std::string::npos);
    auto back = json::from_text<std::string>(out);
    ASSERT_TRUE(back.ok()) << back.error();
    // Replaced bytes cannot be recovered, so that case is only required to be readable. The byte
    // 0xff, which never occurs in UTF-8, marks it.
    if (text.find('\xff') == std::string::npos) {
      EXPECT_EQ(*back, text);
    }
  }
}

TEST(JsonWriter, ShortestFloatingPointForms) {
  // The text is the shortest that identifies the 32-bit value. Very large and very small numbers
  // use an exponent, and the point of change depends on the width: 1e13 has one here, while the
  // double 1e15 below is still written out in full. Negative zero keeps its sign.
  const std::vector<std::pair<float, std::string>> floats = {
      {12.3f, "12.3"},
      {20.0f, "20.0"},
      {0.1f, "0.1"},
      {-0.0f, "-0.0"},
      {0.0f, "0.0"},
      {16777216.0f, "16777216.0"},
      {1e-7f, "1e-7"},
      {1.5e-5f, "0.000015"},
      {3.4028235e38f, "3.4028235e38"},
      {99.99f, "99.99"},
      {1e13f, "1e13"},
      {1234567e6f, "1234567000000.0"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
      {std::numeric_limits<float>::infinity(), "null"},
  };
  for (const auto& [f, text] : floats) EXPECT_EQ(json::to_compact(f), text) << text;
  const std::vector<std::pair<double, std::string>> doubles = {
      {0.1, "0.1"},
      {5.0, "5.0"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1e-5, "0.00001"},
      {1e-6, "1e-6"},
      {5e-324, "5e-324"},
      {-1.25e300, "-1.25e300"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& [d, text] : doubles) EXPECT_EQ(json::to_compact(d), text) << text;
  // Not-finite values inside records and as values are null too.
  Sample s{0, std::numeric_limits<float>::quiet_NaN(), 0, std::numeric_limits<float>::infinity(), {}};
  EXPECT_EQ(json::to_compact(s), "{\"ts_unix\":0,\"cpu_percent\":null,\"delta\":0,\"tps\":null,\"bytes\":[]}");
  EXPECT_EQ(json::write_compact(json::to_value(s)),
            "{\"bytes\":[],\"cpu_percent\":null,\"delta\":0,\"tps\":null,\"ts_unix\":0}");
  // A 32-bit value turned into a JSON value keeps its short form.
  EXPECT_EQ(json::write_compact(json::to_value(12.3f)), "12.3");
}

TEST(JsonWriter, EveryFiniteValueReadsBackExactly) {
  // The fixed seed gives the same sequence on each run, so a failure can be repeated.
  std::mt19937_64 rng(42);
  for (int i = 0; i < 20000; ++i) {
    const std::uint64_t bits = rng();
    float f;
    double d;
    // The low 32 bits make the float and all 64 make the double. Raw bit patterns spread the
    // samples over the whole range of exponents, which evenly drawn numbers would not.
    const auto fb = static_cast<std::uint32_t>(bits);
    std::memcpy(&f, &fb, sizeof f);
    std::memcpy(&d, &bits, sizeof d);
    // NaN and the infinities are left out because they are written as null.
    if (std::isfinite(f)) {
      const std::string text = json::to_compact(f);
      auto back = json::from_text<float>(text);
      ASSERT_TRUE(back.ok()) << text << ": " << back.error();
      // Comparing bytes is stricter than ==, which would accept 0.0 in place of -0.0.
      ASSERT_EQ(std::memcmp(&*back, &f, sizeof f), 0) << text;
    }
    if (std::isfinite(d)) {
      const std::string text = json::to_compact(d);
      auto back = json::from_text<double>(text);
      ASSERT_TRUE(back.ok()) << text << ": " << back.error();
      ASSERT_EQ(std::memcmp(&*back, &d, sizeof d), 0) << text;
    }
  }
}

}  // namespace
