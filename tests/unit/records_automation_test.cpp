// Automation rules with their actions and conditions, scheduled commands and fleet rules: the
// written forms in every output form, the reading rules of each field and of the array form, and
// the lists of them.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "records/automation.h"
#include "records/automation_lists.h"
#include "records/fleet.h"
#include "support/read_record.h"

namespace kw {
namespace {

using test::read_as_text;
using test::read_as_value;

// One row of a reading table. The reader is a plain function pointer, so each table can mix record
// types and reading paths. The expected text is the record written back in compact form, or
// "error: " followed by the message, which lets one string comparison cover success and failure.
struct ReadCase {
  std::string (*read)(std::string_view);
  const char* input;
  const char* expected;
};

// Walks the half-open range and returns a string per row that is compared by content with the
// expected text. EXPECT_EQ does not stop at a mismatch, so the later rows still run, and the input
// is printed to tell which row differed.
void check(const ReadCase* begin, const ReadCase* end) {
  for (const ReadCase* c = begin; c != end; ++c) EXPECT_EQ(c->read(c->input), c->expected) << c->input;
}

// Builds a rule with some optional fields set and others, such as empty_minutes and cpu_threshold,
// left unset, so that the written forms show both. The quotes inside the command make escaping
// visible, and the whole number 5.0 shows how a float without a fraction is written.
AutomationRule sample_rule() {
  AutomationRule r;
  r.id = "r-1";
  r.trigger = "player_join";
  r.actions = {AutomationAction{"command", "say \"hi\"", std::nullopt}};
  r.enabled = true;
  r.first_join_only = true;
  r.last_run_unix = 1700000000;
  r.condition = AutomationCondition{"time_window", 5.0, "08:00", std::nullopt};
  r.cooldown_minutes = 10;
  return r;
}

TEST(RecordsAutomation, RuleWrittenForms) {
  const AutomationRule r = sample_rule();
  // Indented output uses two spaces per level and keeps the record's own field order. Unset
  // optionals are written as null and not left out, and 5.0 keeps its ".0", so the text still
  // shows a float.
  EXPECT_EQ(json::to_indented(r), R"({
  "id": "r-1",
  "trigger": "player_join",
  "empty_minutes": null,
  "actions": [
    {
      "kind": "command",
      "command": "say \"hi\"",
      "webhook_url": null
    }
  ],
  "enabled": true,
  "first_join_only": true,
  "schedule_minutes": null,
  "last_run_unix": 1700000000,
  "cpu_threshold": null,
  "memory_threshold_mb": null,
  "condition": {
    "kind": "time_window",
    "value": 5.0,
    "time_start": "08:00",
    "time_end": null
  },
  "cooldown_minutes": 10,
  "circuit_breaker_max_per_hour": null
})");
  // The compact form has the same field order and the same nulls as the indented one; only the
  // white space goes. Compare it with the stored form below, where "actions" comes first because
  // the keys are sorted.
  EXPECT_EQ(json::to_compact(r),
            R"({"id":"r-1","trigger":"player_join","empty_minutes":null,)"
            R"("actions":[{"kind":"command","command":"say \"hi\"","webhook_url":null}],"enabled":true,)"
            R"("first_join_only":true,"schedule_minutes":null,"last_run_unix":1700000000,"cpu_threshold":null,)"
            R"("memory_threshold_mb":null,"condition":{"kind":"time_window","value":5.0,"time_start":"08:00",)"
            R"("time_end":null},"cooldown_minutes":10,"circuit_breaker_max_per_hour":null})");
  // As kept in the settings store: keys in byte order, at every level.
  EXPECT_EQ(json::write_compact(json::to_value(r)),
            R"({"actions":[{"command":"say \"hi\"","kind":"command","webhook_url":null}],)"
            R"("circuit_breaker_max_per_hour":null,"condition":{"kind":"time_window","time_end":null,)"
            R"("time_start":"08:00","value":5.0},"cooldown_minutes":10,"cpu_threshold":null,"empty_minutes":null,)"
            R"("enabled":true,"first_join_only":true,"id":"r-1","last_run_unix":1700000000,)"
            R"("memory_threshold_mb":null,"schedule_minutes":null,"trigger":"player_join"})");

  // Both text forms must read back to an equal rule, so white space may not matter to the reader.
  // The ASSERT has to come before the dereference, since a failed result holds no rule to compare.
  for (const auto& text : {json::to_compact(r), json::to_indented(r)}) {
    auto back = json::from_text<AutomationRule>(text);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, r);
  }
  // The same round trip without text. A value holds its keys in byte order, so this also shows
  // that the object form is read by key name and not by position.
  auto back = json::from_value<AutomationRule>(json::to_value(r));
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, r);
}

TEST(RecordsAutomation, RuleReading) {
  // The two paths differ in what they can report. Reading through a value visits the keys in byte
  // order and gives messages without a position; reading straight from text visits them as written
  // and adds line and column. Several cases below give the same input to both for that reason.
  const auto value = &read_as_value<AutomationRule>;
  const auto text = &read_as_text<AutomationRule>;
  // The written form of a rule given nothing beyond id, trigger, actions and enabled: absent
  // optionals come out as null and an absent first_join_only as false. Both the object and the
  // array inputs below must arrive at this same text.
  static constexpr const char* kMinimal =
      R"({"id":"r","trigger":"t","empty_minutes":null,"actions":[],"enabled":true,"first_join_only":false,)"
      R"("schedule_minutes":null,"last_run_unix":null,"cpu_threshold":null,"memory_threshold_mb":null,)"
      R"("condition":null,"cooldown_minutes":null,"circuit_breaker_max_per_hour":null})";
  // Unknown keys are skipped, nested ones too. When several required fields are absent, the first
  // in record order is named: without id and enabled, the message says id. A default covers
  // absence but not null, so "first_join_only":null fails. With trigger 5 and actions "x", the
  // value path meets actions first, as "a" sorts before "t", while the text path stops at the 5 in
  // column 21. In the array form, ["r","t"] reports length 3 because the absent empty_minutes is
  // passed over and actions is the element found lacking.
  const ReadCase cases[] = {
      {value, R"({"id":"r","trigger":"t","actions":[],"enabled":true})", kMinimal},
      {value, R"({"id":"r","trigger":"t","actions":[],"enabled":true,"condition":null,"extra":{"a":[null]}})",
       kMinimal},
      {value, R"({"id":"r","trigger":"t","actions":[]})", "error: missing field `enabled`"},
      {value, R"({"trigger":"t","actions":[]})", "error: missing field `id`"},
      {value, R"({"id":"r","trigger":"t","actions":[],"enabled":null})",
       "error: invalid type: null, expected a boolean"},
      {value, R"({"id":"r","trigger":"t","actions":[],"enabled":true,"first_join_only":null})",
       "error: invalid type: null, expected a boolean"},
      {value, R"({"id":"r","trigger":"t","actions":[],"enabled":true,"cpu_threshold":-1})",
       "error: invalid value: integer `-1`, expected u64"},
      {value, R"({"id":"r","trigger":"t","actions":[],"enabled":true,"cpu_threshold":90.5})",
       "error: invalid type: floating point `90.5`, expected u64"},
      {value, R"({"id":"r","trigger":"t","actions":[],"enabled":true,"condition":"night"})",
       R"(error: invalid type: string "night", expected struct AutomationCondition)"},
      {value, R"({"id":"r","trigger":"t","actions":null,"enabled":true})",
       "error: invalid type: null, expected a sequence"},
      {value, R"({"id":"r","trigger":"t","actions":[{"kind":"run","command":"x"},{"command":"y"}],"enabled":true})",
       "error: missing field `kind`"},
      {value, R"({"id":"r","trigger":5,"actions":"x","enabled":true})",
       R"(error: invalid type: string "x", expected a sequence)"},
      {text, R"({"id":"r","trigger":5,"actions":"x","enabled":true})",
       "error: invalid type: integer `5`, expected a string at line 1 column 21"},
      {value, "5", "error: invalid type: integer `5`, expected struct AutomationRule"},
      // The array form: `empty_minutes` may be left out, `actions` and `enabled` not.
      {value, "[]", "error: invalid length 0, expected struct AutomationRule with 13 elements"},
      {value, R"(["r"])", "error: invalid length 1, expected struct AutomationRule with 13 elements"},
      {value, R"(["r","t"])", "error: invalid length 3, expected struct AutomationRule with 13 elements"},
      {value, R"(["r","t",null])", "error: invalid length 3, expected struct AutomationRule with 13 elements"},
      {value, R"(["r","t",null,[]])", "error: invalid length 4, expected struct AutomationRule with 13 elements"},
      {value, R"(["r","t",null,[],true])", kMinimal},
      {text, R"(["r","t",null,[],true])", kMinimal},
      {value, R"([5,"t",null,[],true])", "error: invalid type: integer `5`, expected a string"},
      {value, R"(["r","t",null,[],true,false,null,null,null,null,null,null,null,null])",
       "error: invalid length 14, expected fewer elements in array"},
      {text, R"(["r","t",null,[],true,false,null,null,null,null,null,null,null,null])",
       "error: trailing characters at line 1 column 64"},
  };
  // The 14-element rows differ by path. The value path knows the whole length and reports 14,
  // while the text path stops after the thirteenth element, which ends in column 62, and complains
  // at column 64, where the fourteenth begins.
  check(std::begin(cases), std::end(cases));

  // Values are kept as they stand: free texts, the widest u64.
  EXPECT_EQ(
      read_as_value<AutomationRule>(R"({"id":"","trigger":"no such trigger","actions":[{"kind":""}],"enabled":false,)"
                                    R"("cpu_threshold":18446744073709551615})"),
      R"({"id":"","trigger":"no such trigger","empty_minutes":null,)"
      R"("actions":[{"kind":"","command":null,"webhook_url":null}],"enabled":false,"first_join_only":false,)"
      R"("schedule_minutes":null,"last_run_unix":null,"cpu_threshold":18446744073709551615,)"
      R"("memory_threshold_mb":null,"condition":null,"cooldown_minutes":null,"circuit_breaker_max_per_hour":null})");
}

// Covers the two records nested in a rule on their own. Both need just a kind; their other fields
// may be absent or null.
TEST(RecordsAutomation, ActionAndConditionReading) {
  const auto action = &read_as_value<AutomationAction>;
  const auto action_text = &read_as_text<AutomationAction>;
  const auto condition = &read_as_value<AutomationCondition>;
  // Key names must match exactly: webhookUrl counts as an unknown key, so webhook_url stays null
  // without an error. An integer is accepted for the float value and written back as 5.0, but the
  // string "5" is not converted. In the text path a repeated key fails even when both values are
  // equal, and column 18 is the closing quote of the second "kind". An array may stop early once
  // kind is present, as in ["cpu_above"], yet one element too many is an error.
  const ReadCase cases[] = {
      {action, R"({"kind":"webhook","webhookUrl":"http://127.0.0.1/hook"})",
       R"({"kind":"webhook","command":null,"webhook_url":null})"},
      {action, R"(["webhook",null,"http://127.0.0.1/hook"])",
       R"({"kind":"webhook","command":null,"webhook_url":"http://127.0.0.1/hook"})"},
      {action, R"({"command":"x"})", "error: missing field `kind`"},
      {action, "[]", "error: invalid length 0, expected struct AutomationAction with 3 elements"},
      {action, R"(["a",null,null,null])", "error: invalid length 4, expected fewer elements in array"},
      {action_text, R"({"kind":"a","kind":"a"})", "error: duplicate field `kind` at line 1 column 18"},
      {condition, R"(["cpu_above"])", R"({"kind":"cpu_above","value":null,"time_start":null,"time_end":null})"},
      {condition, R"({"kind":"cpu_above","value":5})",
       R"({"kind":"cpu_above","value":5.0,"time_start":null,"time_end":null})"},
      {condition, R"({"kind":"cpu_above","value":null})",
       R"({"kind":"cpu_above","value":null,"time_start":null,"time_end":null})"},
      {condition, R"({"kind":"cpu_above","value":"5"})", R"(error: invalid type: string "5", expected f64)"},
      {condition, R"(["a",1,"08:00","17:00",null])", "error: invalid length 5, expected fewer elements in array"},
      {condition, "[]", "error: invalid length 0, expected struct AutomationCondition with 4 elements"},
  };
  check(std::begin(cases), std::end(cases));
}

// The last field, last_run_unix, is the one that may be left out, so an array of four elements
// reads while one of three fails for want of enabled.
TEST(RecordsAutomation, ScheduledCommandReading) {
  const auto value = &read_as_value<ScheduledCommand>;
  const auto text = &read_as_text<ScheduledCommand>;
  // Expected for three inputs: the key absent, the key given as null, and the array form with four
  // elements. A reader of the result cannot tell these apart.
  static constexpr const char* kSay =
      R"({"id":"s","command":"say hi","interval_hours":6,"enabled":true,"last_run_unix":null})";
  // Reading checks types and not sense, so an interval of 0 is kept, while -1 and 1.5 fail because
  // they do not fit u64. Wrong types are reported before missing fields: the input with just
  // interval_hours and command also lacks id, yet the message concerns a type. Which type depends
  // on the path: "command" sorts first in a value and gives the 5, while text meets "x" first,
  // ending in column 21. A repeated id fails from text, but in a value the later one, "b", has
  // already replaced "a".
  const ReadCase cases[] = {
      {value, R"({"id":"s","command":"say hi","interval_hours":6,"enabled":true})", kSay},
      {value, R"({"id":"s","command":"say hi","interval_hours":6,"enabled":true,"last_run_unix":null})", kSay},
      {value, R"(["s","say hi",6,true])", kSay},
      {value, R"(["s","say hi",6,true,1700000000])",
       R"({"id":"s","command":"say hi","interval_hours":6,"enabled":true,"last_run_unix":1700000000})"},
      {value, R"(["s","say hi",6])", "error: invalid length 3, expected struct ScheduledCommand with 5 elements"},
      {value, R"(["s","say hi",6,true,null,null])", "error: invalid length 6, expected fewer elements in array"},
      {value, R"({"id":"s","command":"c","interval_hours":1})", "error: missing field `enabled`"},
      {value, "{}", "error: missing field `id`"},
      {value, R"({"id":"s","command":"c","interval_hours":0,"enabled":false,"extra":[{}],"more":{"x":1}})",
       R"({"id":"s","command":"c","interval_hours":0,"enabled":false,"last_run_unix":null})"},
      {value, R"({"id":"s","command":"c","interval_hours":-1,"enabled":true})",
       "error: invalid value: integer `-1`, expected u64"},
      {value, R"({"id":"s","command":"c","interval_hours":1.5,"enabled":true})",
       "error: invalid type: floating point `1.5`, expected u64"},
      {value, R"({"id":"s","command":"c","interval_hours":"6","enabled":true})",
       R"(error: invalid type: string "6", expected u64)"},
      {value, R"({"id":"s","command":"c","interval_hours":6,"enabled":"true"})",
       R"(error: invalid type: string "true", expected a boolean)"},
      {value, R"({"id":5,"command":"c","interval_hours":6,"enabled":true})",
       "error: invalid type: integer `5`, expected a string"},
      {value, R"({"interval_hours":"x","command":5})", "error: invalid type: integer `5`, expected a string"},
      {text, R"({"interval_hours":"x","command":5})",
       R"(error: invalid type: string "x", expected u64 at line 1 column 21)"},
      {text, R"({"id":"a","id":"a","command":"c","interval_hours":1,"enabled":true})",
       "error: duplicate field `id` at line 1 column 14"},
      {value, R"({"id":"a","id":"b","command":"c","interval_hours":1,"enabled":true})",
       R"({"id":"b","command":"c","interval_hours":1,"enabled":true,"last_run_unix":null})"},
      {value, "true", "error: invalid type: boolean `true`, expected struct ScheduledCommand"},
  };
  check(std::begin(cases), std::end(cases));

  // The initialisers follow the field order that the array form uses, so reordering the fields
  // would change both this line and the arrays that are accepted.
  ScheduledCommand s{"s", "say", 6, true, std::nullopt};
  EXPECT_EQ(json::write_compact(json::to_value(s)),
            R"({"command":"say","enabled":true,"id":"s","interval_hours":6,"last_run_unix":null})");
}

// Fleet rules have no optional fields: id, name and applied_to must each be present, though the
// name may be empty and the list may hold nothing.
TEST(RecordsAutomation, FleetRuleReadingAndStoredForm) {
  const auto rule = &read_as_value<FleetAutomationRule>;
  const auto target = &read_as_value<FleetTarget>;
  // Each target in applied_to may be an array or an object, even within one list; the row with
  // "/srv/a" and "/srv/b" mixes them, and both are written back as objects with folder first. A
  // bare folder string is not taken as a target, and null is not taken as an empty list.
  const ReadCase cases[] = {
      {rule, R"({"name":"n","applied_to":[]})", "error: missing field `id`"},
      {rule, R"({"id":"f","name":"n"})", "error: missing field `applied_to`"},
      {rule, R"({"id":"f","name":"n","applied_to":null})", "error: invalid type: null, expected a sequence"},
      {rule, R"({"id":"f","name":"","applied_to":[],"x":{"y":[1,{"z":null}]},"w":[[]]})",
       R"({"id":"f","name":"","applied_to":[]})"},
      {rule, R"({"id":"f","name":"n","applied_to":[["/srv/a","r-1"],{"automation_rule_id":"r-2","folder":"/srv/b"}]})",
       R"({"id":"f","name":"n","applied_to":[{"folder":"/srv/a","automation_rule_id":"r-1"},)"
       R"({"folder":"/srv/b","automation_rule_id":"r-2"}]})"},
      {rule, R"({"id":"f","name":"n","applied_to":["/srv/a"]})",
       R"(error: invalid type: string "/srv/a", expected struct FleetTarget)"},
      {rule, R"(["f","n"])", "error: invalid length 2, expected struct FleetAutomationRule with 3 elements"},
      {target, "{}", "error: missing field `folder`"},
      {target, R"(["/srv/a"])", "error: invalid length 1, expected struct FleetTarget with 2 elements"},
  };
  check(std::begin(cases), std::end(cases));

  // One rule is written in two ways to show the difference in order.
  FleetAutomationRule f{"f", "Night restart", {{"/srv/a", "r-1"}}};
  // Sorting reaches into the nested records: applied_to comes before id, and automation_rule_id
  // before folder.
  EXPECT_EQ(json::write_compact(json::to_value(std::vector<FleetAutomationRule>{f})),
            R"([{"applied_to":[{"automation_rule_id":"r-1","folder":"/srv/a"}],"id":"f","name":"Night restart"}])");
  // Written directly, without a value in between, the fields keep their record order at both
  // levels.
  EXPECT_EQ(json::to_compact(f),
            R"({"id":"f","name":"Night restart","applied_to":[{"folder":"/srv/a","automation_rule_id":"r-1"}]})");
}

TEST(RecordsAutomation, ListsFailWholeAtTheirFirstBadElement) {
  const char* rule = R"({"id":"r","trigger":"t","actions":[],"enabled":true})";
  // Dereferences the parse result unchecked, so it may be given just well-formed JSON. Bad records
  // are fine, since they parse as JSON and are refused in the next step.
  auto parse = [](const std::string& text) { return *json::parse(text); };

  // A good rule stands on each side of the 5, so a reader that skipped bad elements would return
  // two rules here. The whole list must fail instead, with the message of the element at fault.
  auto rules = automation_rule_list_from_value(parse(std::string("[") + rule + ",5," + rule + "]"));
  ASSERT_FALSE(rules.ok());
  EXPECT_EQ(rules.error(), "invalid type: integer `5`, expected struct AutomationRule");
  // The same list without the 5 reads in full. Two equal rules with the same id are both kept,
  // because the list reader does not look for duplicates.
  rules = automation_rule_list_from_value(parse(std::string("[") + rule + "," + rule + "]"));
  ASSERT_TRUE(rules.ok()) << rules.error();
  EXPECT_EQ(rules->size(), 2u);

  const char* cmd = R"({"id":"s","command":"c","interval_hours":1,"enabled":true})";
  // Here the bad element comes last, after two good commands. What was read before it is
  // discarded, and the message does not say which element failed.
  auto cmds = scheduled_command_list_from_value(
      parse(std::string("[") + cmd + "," + cmd + R"(,{"id":"s3","interval_hours":1,"enabled":true}])"));
  ASSERT_FALSE(cmds.ok());
  EXPECT_EQ(cmds.error(), "missing field `command`");
  // A single command that would read well on its own is not wrapped into a list of one.
  cmds = scheduled_command_list_from_value(parse(cmd));
  ASSERT_FALSE(cmds.ok());
  EXPECT_EQ(cmds.error(), "invalid type: map, expected a sequence");
  // An empty list is a success with no elements, which callers can tell apart from a failure.
  cmds = scheduled_command_list_from_value(parse("[]"));
  ASSERT_TRUE(cmds.ok());
  EXPECT_TRUE(cmds->empty());

  // There are three outcomes here: an error, success without a condition, and success with one. A
  // JSON null is the second, so ok() alone does not mean that a condition is present.
  auto cond = automation_condition_from_value(parse("null"));
  ASSERT_TRUE(cond.ok());
  EXPECT_FALSE(cond->has_value());
  cond = automation_condition_from_value(parse(R"(["night",null,"22:00","06:00"])"));
  ASSERT_TRUE(cond.ok()) << cond.error();
  // The first dereference opens the result and the second the optional inside it; both layers need
  // to be filled. The null at the second position leaves the value unset while the times after it
  // are still read.
  EXPECT_EQ(**cond, (AutomationCondition{"night", std::nullopt, "22:00", "06:00"}));
  // Something that is neither null nor a condition is an error and must not pass as "no
  // condition".
  cond = automation_condition_from_value(parse("3"));
  ASSERT_FALSE(cond.ok());
  EXPECT_EQ(cond.error(), "invalid type: integer `3`, expected struct AutomationCondition");
}

}  // namespace
}  // namespace kw
