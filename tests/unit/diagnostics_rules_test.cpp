// The rules of the log diagnostics over one source's lines: every KETL code from the sample lines
// of the fake game server, the rule order, de-duplication, the Fabric solution block and the
// dependency-line forms.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "log_diagnostics/diagnostics.h"
#include "log_diagnostics/rules.h"

namespace kw {
namespace {

// A file that can't be opened gives an empty vector and no error, so the caller has to check the
// number of lines.
std::vector<std::string> fixture_lines(const std::string& name) {
  std::ifstream in(std::string(KW_SOURCE_DIR) + "/tests/unit/fixtures/logs/" + name, std::ios::binary);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// Keeps order and repeats, so one comparison of the result checks which rules fired, how often and
// in what sequence.
std::vector<std::string> codes_of(const std::vector<DiagnosticFinding>& fs) {
  std::vector<std::string> out;
  for (const auto& f : fs) out.push_back(f.code);
  return out;
}

const std::string kClientOnly =
    "A client-only mod (like Sodium, Iris, or a shader pack) is installed on this server. Servers don't render "
    "anything, so these client-side mods can't run here and will crash the server on startup. Remove it from the "
    "mods folder. See kettleway.app/docs/errors#KETL-017 for the full list of known client-only mods.";

TEST(DiagnosticsRules, EveryCodeFromTheSampleLines) {
  const auto lines = fixture_lines("all-codes.log");
  // The indexes below point into this file, the highest being 37, so a missing or edited fixture
  // must end the test here.
  ASSERT_EQ(lines.size(), 39u);
  const auto found = analyze_log_lines("logs/latest.log", lines);

  // The line member is a zero-based index into lines, while the finding itself carries the text of
  // the line.
  struct Expect {
    const char* code;
    size_t line;
    bool is_solution;
  };
  // Findings come in the order of the lines. KETL-019 appears twice because two different
  // dependency lines each give a finding of their own.
  const Expect expected[] = {
      {"KETL-001", 3, true},  {"KETL-002", 6, true},  {"KETL-003", 9, true},   {"KETL-004", 10, true},
      {"KETL-005", 13, true}, {"KETL-006", 15, true}, {"KETL-007", 16, false}, {"KETL-008", 17, true},
      {"KETL-009", 18, true}, {"KETL-010", 19, true}, {"KETL-011", 20, true},  {"KETL-012", 22, true},
      {"KETL-013", 27, true}, {"KETL-014", 28, true}, {"KETL-015", 30, true},  {"KETL-016", 31, true},
      {"KETL-017", 32, true}, {"KETL-018", 33, true}, {"KETL-019", 36, false}, {"KETL-019", 37, false},
  };
  // Both lists are walked with one index and found[19] is read further down, so unequal lengths
  // must stop the test.
  ASSERT_EQ(found.size(), std::size(expected)) << ::testing::PrintToString(codes_of(found));
  for (size_t k = 0; k < found.size(); ++k) {
    const auto& f = found[k];
    const auto& e = expected[k];
    SCOPED_TRACE(e.code);
    EXPECT_EQ(f.file, "logs/latest.log");
    EXPECT_EQ(f.code, e.code);
    EXPECT_EQ(f.line, lines[e.line]);
    EXPECT_EQ(f.is_solution, e.is_solution);
    // KETL-018 is left out because its context follows the length of the solution block and not a
    // fixed window.
    if (f.code != "KETL-018") {
      std::vector<std::string> context(lines.begin() + std::max<long>(0, long(e.line) - 2),
                                       lines.begin() + std::min<long>(long(lines.size()), long(e.line) + 3));
      EXPECT_EQ(f.context, context);
    }
  }
  EXPECT_EQ(found[0].explanation,
            "The server ran out of allocated RAM. Try increasing the RAM allocation on the Overview page.");
  EXPECT_EQ(found[8].explanation, found[9].explanation);  // KETL-009 and KETL-010 share their text
  EXPECT_EQ(found[16].explanation, kClientOnly);
  // The solution block: two lines before the header, the header and its two items.
  EXPECT_EQ(found[17].explanation,
            "Install fabric-api (any version) and cloth-config (version 11.0.0 or later) to fix this crash.");
  EXPECT_EQ(found[17].context, std::vector<std::string>(lines.begin() + 31, lines.begin() + 36));
  // The two KETL-019 findings are worded differently: this one names the mods with their ids and
  // the version needed, the next quotes ids and a version range.
  EXPECT_EQ(found[18].explanation,
            "Alpha Extra (alpha-extra) needs version 2.0 or later of mod 'Alpha' (alpha), which isn't installed. "
            "Install mod 'Alpha' (alpha) (version 2.0 or later) to fix this.");
  EXPECT_EQ(found[19].explanation,
            "'alpha' requires 'beta' (version [2.0,)), but isn't installed at all. Install a matching version of "
            "'beta', or remove 'alpha'.");
}

// The codes are the expected findings in order; an empty list means that the lines must give none.
struct Case {
  const char* name;
  std::vector<std::string> lines;
  std::vector<std::string> codes;
};

TEST(DiagnosticsRules, RuleOrderAndDeDuplication) {
  const std::string forge =
      "Mod ID: 'beta', Requested by: 'alpha', Expected range: '[2.0,)', Actual version: '[MISSING]'";
  // A table row reports once per call and is then spent. With three equal lines that match two
  // rows, the first line gives KETL-009, the second KETL-010 and the third nothing. Dependency
  // lines are told apart by their text instead: forge twice gives one finding, but forge with a
  // blank at the end gives another, although the ids and versions in it are the same.
  const Case cases[] = {
      {"the client-only rule reports once, then the table row",
       {"java.lang.NoClassDefFoundError: org/lwjgl/glfw/GLFW", "java.lang.NoClassDefFoundError: org/lwjgl/glfw/GLFW"},
       {"KETL-017", "KETL-009"}},
      {"a row that has reported passes to the next row",
       {"NoClassDefFoundError ClassNotFoundException", "NoClassDefFoundError ClassNotFoundException",
        "NoClassDefFoundError ClassNotFoundException"},
       {"KETL-009", "KETL-010"}},
      {"with the client-only rule spent, an lwjgl line reaches the table",
       {"ClassNotFoundException: org.lwjgl.Sys", "ClassNotFoundException: org.lwjgl.Sys"},
       {"KETL-017", "KETL-010"}},
      {"noise comes first", {"Advancement data is corrupted", "Cannot infer type for OutOfMemoryError"}, {}},
      {"each noise marker",
       {"x is deprecated and will be removed corrupted", "Ambiguity between arguments corrupted",
        "A potential solution has been determined Advancement"},
       {}},
      {"one finding per line, the earliest row first",
       {"Watchdog saw an OutOfMemoryError", "Watchdog"},
       {"KETL-001", "KETL-014"}},
      {"the same Forge line twice gives one finding", {forge, forge, forge + " "}, {"KETL-019", "KETL-019"}},
      {"a dependency line takes no other rule",
       {forge + " Missing or unsupported mandatory dependencies"},
       {"KETL-019"}},
      {"a Forge line without Requested by falls through", {"Mod ID: 'beta' is corrupted"}, {"KETL-016"}},
      {"a Fabric line without requires falls through",
       {" - Mod 'Alpha' (alpha) 1.0 needs beta, which is missing! corrupted which is missing!"},
       {"KETL-016"}},
      {"a Fabric line whose quote is the one of Mod ' does not match",
       {" - Mod ' (alpha) requires version 1 of beta, which is missing!"},
       {}},
      {"case matters", {"outofmemoryerror", "CORRUPTED", "watchdog"}, {}},
  };
  // Every case is a fresh call, and spent rules do not carry over: KETL-017 is expected in two of
  // the cases.
  for (const auto& c : cases) {
    EXPECT_EQ(codes_of(analyze_log_lines("x", c.lines)), c.codes) << c.name;
  }
}

TEST(DiagnosticsRules, ContextIsClippedAtTheEnds) {
  // With three lines the windows of the first and the last line both cover the whole input, so
  // both contexts are equal.
  const std::vector<std::string> three = {"corrupted", "b", "OutOfMemoryError"};
  const auto found = analyze_log_lines("console output", three);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].context, (std::vector<std::string>{"corrupted", "b", "OutOfMemoryError"}));
  EXPECT_EQ(found[1].context, three);
  EXPECT_EQ(found[1].file, "console output");

  // A noise line stays part of its neighbour's context.
  const auto noisy = analyze_log_lines("x", {"a", "Advancement corrupted", "Watchdog", "c"});
  // "corrupted" alone would give KETL-016, but the noise marker "Advancement" suppresses it, which
  // leaves the Watchdog line as the one finding.
  ASSERT_EQ(noisy.size(), 1u);
  EXPECT_EQ(noisy[0].context, (std::vector<std::string>{"a", "Advancement corrupted", "Watchdog", "c"}));
}

TEST(DiagnosticsRules, FabricSolutionBlock) {
  const std::string header = "[12:00:00] [main/ERROR]: A potential solution has been determined:";
  {
    const std::vector<std::string> lines = {"a",
                                            "b",
                                            "c",
                                            header,
                                            "\t - Install alpha, any version.",
                                            "   - Install beta, version 2.0 or later.",
                                            "after",
                                            header,
                                            "\t - Install gamma, any version. corrupted."};
    const auto found = analyze_log_lines("x", lines);
    // The block's items give no findings of their own. The last line does, through "corrupted",
    // because the header above it no longer opens a block.
    ASSERT_EQ(codes_of(found), (std::vector<std::string>{"KETL-018", "KETL-016"}));
    EXPECT_EQ(found[0].explanation, "Install alpha (any version) and beta (version 2.0 or later) to fix this crash.");
    EXPECT_EQ(found[0].line, header);
    EXPECT_EQ(found[0].context, std::vector<std::string>(lines.begin() + 1, lines.begin() + 6));
    EXPECT_TRUE(found[0].is_solution);
    EXPECT_EQ(found[1].line, lines[8]);  // the second header is skipped; its item is an ordinary line
  }
  {
    // An item without a comma ends the block before it; the block has no items.
    const std::vector<std::string> lines = {header, "- Install alpha corrupted."};
    // With no items to name, the explanation falls back to a general text, and the line that ended
    // the block still goes through the other rules.
    const auto found = analyze_log_lines("x", lines);
    ASSERT_EQ(codes_of(found), (std::vector<std::string>{"KETL-018", "KETL-016"}));
    EXPECT_EQ(found[0].explanation,
              "Fabric Loader couldn't automatically resolve a mod's dependencies - check the \"Mod '...' requires "
              "...\" lines below this one for exactly what's missing.");
    EXPECT_EQ(found[0].context, std::vector<std::string>{header});
  }
  // The first comma parts the name from the version, and later commas stay in the version: "c,z,
  // w" becomes c (z, w). Blanks around both parts are trimmed. Two items are joined by "and",
  // three by commas with a last "and". A lone comma still counts as an item, with both parts
  // empty, hence the two blanks in "Install  ()".
  const std::pair<std::vector<std::string>, std::string> lists[] = {
      {{"-Install a,1."}, "Install a (1) to fix this crash."},
      {{"- Install a, x.", "- Install b , y .", "-  Install  c,z, w."},
       "Install a (x), b (y), and c (z, w) to fix this crash."},
      {{"- Install ,."}, "Install  () to fix this crash."},
  };
  for (const auto& [items, text] : lists) {
    // The header stands first, so no lines come before it and the context is exactly the header
    // and its items.
    std::vector<std::string> lines = {header};
    lines.insert(lines.end(), items.begin(), items.end());
    const auto found = analyze_log_lines("x", lines);
    ASSERT_EQ(found.size(), 1u) << text;
    EXPECT_EQ(found[0].explanation, text);
    // The size shows that every item was taken into the block; three items give a context of four
    // lines.
    EXPECT_EQ(found[0].context.size(), lines.size());
  }
  // Lines that are no item: a missing "-", "Install" without its blank, no final ".".
  for (const char* line : {"Install a, b.", "- Installa, b.", "- Install a, b", "- Install ."}) {
    // The last of these lines has the dash, the blank and the final full stop, but no comma to
    // part a name from a version.
    const auto found = analyze_log_lines("x", {header, line});
    ASSERT_EQ(found.size(), 1u) << line;
    // A context of one line is the header alone, which proves that the line below it was not taken
    // as an item.
    EXPECT_EQ(found[0].context.size(), 1u) << line;
  }
}

TEST(DiagnosticsRules, DependencyExplanations) {
  // In the Forge form the labels may come in any order. A missing range leaves "(version )", and
  // an actual version that is empty or absent reads as not installed. In the Fabric form the
  // quoted name may itself hold parentheses, the blanks around the version are trimmed, and text
  // between the needed mod and ", which is missing!" is dropped, here " , extra".
  const std::pair<std::string, std::string> cases[] = {
      {"Mod ID: 'beta', Requested by: 'alpha', Actual version: '1.2.0'",
       "'alpha' requires 'beta' (version ), but only has version 1.2.0 installed. Install a matching version of "
       "'beta', or remove 'alpha'."},
      {"Mod ID: 'beta', Requested by: 'alpha', Expected range: '[1,2)', Actual version: ''",
       "'alpha' requires 'beta' (version [1,2)), but isn't installed at all. Install a matching version of 'beta', "
       "or remove 'alpha'."},
      {"Requested by: 'alpha' Mod ID: 'beta'",
       "'alpha' requires 'beta' (version ), but isn't installed at all. Install a matching version of 'beta', or "
       "remove 'alpha'."},
      {"  -  Mod 'A (x)' (a-b) 1 requires  any version  of mod 'B' (b) , extra, which is missing!",
       "A (x) (a-b) needs any version of mod 'B' (b), which isn't installed. Install mod 'B' (b) (any version) to "
       "fix this."},
  };
  for (const auto& [line, text] : cases) {
    const auto found = analyze_log_lines("x", {line});
    ASSERT_EQ(found.size(), 1u) << line;
    // Both line forms share one code and neither is marked as a solution, although the text ends
    // with advice.
    EXPECT_EQ(found[0].code, "KETL-019");
    EXPECT_FALSE(found[0].is_solution);
    EXPECT_EQ(found[0].explanation, text) << line;
  }
}

TEST(DiagnosticsRules, ValueAfterLabel) {
  const std::string line =
      "Mod ID: 'beta', Requested by: 'alpha', Expected range: '[2.0,)', Actual version: '[MISSING]'";
  // The value is what stands between the quotes after the label. Empty quotes give an empty
  // string, which differs from nullopt for a missing label or an unclosed quote. Where a label
  // occurs twice with a value each, the first one counts, so 'a' is returned and not 'b'.
  const std::tuple<std::string, std::string, std::optional<std::string>> cases[] = {
      {line, "Mod ID:", "beta"},
      {line, "Requested by:", "alpha"},
      {line, "Expected range:", "[2.0,)"},
      {line, "Actual version:", "[MISSING]"},
      {line, "Other:", std::nullopt},
      {"Mod ID: ''", "Mod ID:", ""},
      {"Mod ID: 'open", "Mod ID:", std::nullopt},
      {"Mod ID: x Mod ID: 'y'", "Mod ID:", std::nullopt},  // the value must come before the label repeats
      {"Mod ID: 'a' Mod ID: 'b'", "Mod ID:", "a"},
  };
  for (const auto& [text, label, value] : cases)
    EXPECT_EQ(value_after_label(text, label), value) << text << " / " << label;
}

}  // namespace
}  // namespace kw
