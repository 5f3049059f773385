// Template fields, saved templates, recipe mods and recipes: the recipe file's indented form, the
// stored template's key order, and the reading rules of each field.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "records/recipes.h"
#include "support/read_record.h"

namespace kw {
namespace {

using test::read_as_text;
using test::read_as_value;

// One row of a reading table. `read` is the value reader or the text reader, and `expected` is
// either the JSON written back from what was read or "error: " and the reason. The text reader
// also gives the line and column, so a row that expects a position has to use it.
struct ReadCase {
  std::string (*read)(std::string_view);
  std::string input;
  std::string expected;
};

// The fields as an object, with `extra` members spliced in before the closing brace and the
// named member left out.
std::string fields_object(const std::string& extra = "", const std::string& without = "") {
  // Values are raw JSON text, so a string brings its own quotes. The two optional fields,
  // `max_backups` and `health_alert_threshold`, are left out on purpose: the plain object then
  // shows that they may be missing, and a case can add them through `extra` without making a
  // duplicate key.
  const std::pair<const char*, const char*> members[] = {
      {"ram_mb", "4096"},           {"jvm_flag_preset", "\"aikar\""},
      {"backup_enabled", "true"},   {"backup_interval_hours", "12"},
      {"restart_enabled", "false"}, {"restart_interval_hours", "24"},
      {"scheduled_commands", "[]"}, {"automation_rules", "[]"},
  };
  std::string out = "{";
  for (const auto& [k, v] : members) {
    // Compares the text, not the pointers. The default empty `without` equals no key, so nothing
    // is left out.
    if (without == k) continue;
    // A size above 1 means that a member already follows the brace. Testing the loop's position
    // instead would put a comma first when `ram_mb` is the one left out.
    if (out.size() > 1) out += ",";
    out += std::string("\"") + k + "\":" + v;
  }
  // The comma needs a member before it. That holds because `without` can remove just one of the
  // eight. With `"max_backups":-1` as `extra` the text ends in
  // `"automation_rules":[],"max_backups":-1}`.
  if (!extra.empty()) out += "," + extra;
  return out + "}";
}

// What `fields_object()` reads and writes back to: declared order, with the two missing optional
// fields written as null. The recipe cases put the same text inside a larger object, so a change
// in field order shows up in both tests.
const char* const kFieldsWritten =
    R"({"ram_mb":4096,"jvm_flag_preset":"aikar","backup_enabled":true,"backup_interval_hours":12,)"
    R"("max_backups":null,"restart_enabled":false,"restart_interval_hours":24,"health_alert_threshold":null,)"
    R"("scheduled_commands":[],"automation_rules":[]})";

TEST(RecordsTemplates, FieldsReading) {
  const auto value = &read_as_value<TemplateFields>;
  const auto text = &read_as_text<TemplateFields>;
  // 4294967295 is the largest u32, and one more is refused. A field of the wrong type is reported
  // before any missing one. With two bad fields the readers differ: a value goes through its keys
  // in byte order and stops at `backup_enabled`, text stops at `ram_mb`, which comes first, at
  // column 13 where `"x"` ends. Arrays are read by position, so the eight-element row fails on
  // `false` in the place of `max_backups` before its length matters.
  const ReadCase cases[] = {
      {value, fields_object(), kFieldsWritten},
      {value, fields_object(R"("max_backups":null,"health_alert_threshold":null)"), kFieldsWritten},
      {value, fields_object(R"("max_backups":4294967295,"health_alert_threshold":250)"),
       R"({"ram_mb":4096,"jvm_flag_preset":"aikar","backup_enabled":true,"backup_interval_hours":12,)"
       R"("max_backups":4294967295,"restart_enabled":false,"restart_interval_hours":24,"health_alert_threshold":250,)"
       R"("scheduled_commands":[],"automation_rules":[]})"},
      {value, fields_object(R"("max_backups":4294967296)"), "error: invalid value: integer `4294967296`, expected u32"},
      {value, fields_object(R"("max_backups":-1)"), "error: invalid value: integer `-1`, expected u32"},
      {value, fields_object(R"("max_backups":10.0)"), "error: invalid type: floating point `10.0`, expected u32"},
      {value, R"({"jvm_flag_preset":"x"})", "error: missing field `ram_mb`"},
      {value, fields_object(R"("RAM_MB":1)", "ram_mb"), "error: missing field `ram_mb`"},
      {value, fields_object("", "automation_rules"), "error: missing field `automation_rules`"},
      {value, R"({"ram_mb":"x","backup_enabled":"y"})", R"(error: invalid type: string "y", expected a boolean)"},
      {text, R"({"ram_mb":"x","backup_enabled":"y"})",
       R"(error: invalid type: string "x", expected u64 at line 1 column 13)"},
      {value, R"({"scheduled_commands":null})", "error: invalid type: null, expected a sequence"},
      {value, R"({"automation_rules":null})", "error: invalid type: null, expected a sequence"},
      {value, R"([0,"",false,0,null,false,0,null,[]])",
       "error: invalid length 9, expected struct TemplateFields with 10 elements"},
      {value, R"([0,"",false,0,false,0,[],[]])", "error: invalid type: boolean `false`, expected u32"},
      {value, R"([0,"",false,0,null,false,0,null,[],[]])",
       R"({"ram_mb":0,"jvm_flag_preset":"","backup_enabled":false,"backup_interval_hours":0,"max_backups":null,)"
       R"("restart_enabled":false,"restart_interval_hours":0,"health_alert_threshold":null,"scheduled_commands":[],)"
       R"("automation_rules":[]})"},
      {value, R"([0,"",false,0,null,false,0,null,[],[],null])",
       "error: invalid length 11, expected fewer elements in array"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(c.input), c.expected) << c.input;
}

// Leaves `restart_enabled`, `health_alert_threshold` and several members of the rule unset, so the
// file test also pins their defaults: false and null.
ServerRecipe sample_recipe() {
  ServerRecipe r;
  r.name = "Survival";
  r.platform = "paper";
  r.mc_version = "1.21.1";
  r.fields.ram_mb = 4096;
  r.fields.jvm_flag_preset = "aikar";
  r.fields.backup_enabled = true;
  r.fields.backup_interval_hours = 12;
  r.fields.max_backups = 5;
  r.fields.restart_interval_hours = 24;
  // Filled by position: id, command, interval in hours, enabled, last run. A new member in the
  // middle of the struct would shift these values.
  r.fields.scheduled_commands = {ScheduledCommand{"s-1", "save-all", 1, true, std::nullopt}};
  AutomationRule rule;
  rule.id = "r-1";
  rule.trigger = "server_empty";
  rule.empty_minutes = 30;
  rule.actions = {AutomationAction{"stop", std::nullopt, std::nullopt}};
  rule.enabled = true;
  r.fields.automation_rules = {rule};
  // Two mods with different types, so a swapped order or mixed-up members would show in the
  // written file.
  r.mods = {RecipeMod{"AANobbMI", "plugin"}, RecipeMod{"P7dR8mSH", "mod"}};
  return r;
}

TEST(RecordsTemplates, RecipeFileForm) {
  const ServerRecipe r = sample_recipe();
  const std::string file = json::to_indented(r);
  // Compared byte for byte: two spaces per level, declared key order, unset optional fields
  // written as null instead of dropped, and no line break after the last brace.
  EXPECT_EQ(file, R"({
  "name": "Survival",
  "platform": "paper",
  "mc_version": "1.21.1",
  "fields": {
    "ram_mb": 4096,
    "jvm_flag_preset": "aikar",
    "backup_enabled": true,
    "backup_interval_hours": 12,
    "max_backups": 5,
    "restart_enabled": false,
    "restart_interval_hours": 24,
    "health_alert_threshold": null,
    "scheduled_commands": [
      {
        "id": "s-1",
        "command": "save-all",
        "interval_hours": 1,
        "enabled": true,
        "last_run_unix": null
      }
    ],
    "automation_rules": [
      {
        "id": "r-1",
        "trigger": "server_empty",
        "empty_minutes": 30,
        "actions": [
          {
            "kind": "stop",
            "command": null,
            "webhook_url": null
          }
        ],
        "enabled": true,
        "first_join_only": false,
        "schedule_minutes": null,
        "last_run_unix": null,
        "cpu_threshold": null,
        "memory_threshold_mb": null,
        "condition": null,
        "cooldown_minutes": null,
        "circuit_breaker_max_per_hour": null
      }
    ]
  },
  "mods": [
    {
      "project_id": "AANobbMI",
      "project_type": "plugin"
    },
    {
      "project_id": "P7dR8mSH",
      "project_type": "mod"
    }
  ]
})");
  auto back = json::from_text<ServerRecipe>(file);
  // Stops here on a failed read, because the next line dereferences the result.
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, r);
  // The compact form must give the same recipe, so indentation carries no meaning for the reader.
  back = json::from_text<ServerRecipe>(json::to_compact(r));
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, r);
}

TEST(RecordsTemplates, RecipeReading) {
  const auto value = &read_as_value<ServerRecipe>;
  const auto text = &read_as_text<ServerRecipe>;
  // Stays open after its last comma; each row that uses it adds `fields`, `mods` and the closing
  // brace.
  const std::string head = R"({"name":"R","platform":"paper","mc_version":"1.21",)";
  const ReadCase cases[] = {
      {value, head + R"("fields":)" + fields_object() + R"(,"mods":[]})",
       std::string(R"({"name":"R","platform":"paper","mc_version":"1.21","fields":)") + kFieldsWritten +
           R"(,"mods":[]})"},
      {value, head + R"("fields":null,"mods":[]})", "error: invalid type: null, expected struct TemplateFields"},
      {value, head + R"("fields":)" + fields_object() + R"(,"mods":null})",
       "error: invalid type: null, expected a sequence"},
      {value, head + R"("fields":)" + fields_object() + R"(,"mods":[["x","datapack"]]})",
       std::string(R"({"name":"R","platform":"paper","mc_version":"1.21","fields":)") + kFieldsWritten +
           R"(,"mods":[{"project_id":"x","project_type":"datapack"}]})"},
      {value, head + R"("fields":)" + fields_object() + R"(,"mods":[{"project_id":"x","project_type":"mod"},7]})",
       "error: invalid type: integer `7`, expected struct RecipeMod"},
      {value, head + R"("fields":)" + fields_object() + R"(,"mods":[{"project_id":"x"}]})",
       "error: missing field `project_type`"},
      {value, R"({"platform":"paper","mc_version":"1.21","fields":{},"mods":[]})", "error: missing field `ram_mb`"},
      {value, R"({"name":"R","platform":"paper","fields":)" + fields_object() + R"(,"mods":[]})",
       "error: missing field `mc_version`"},
      {text, "{\n  \"name\": \"R\",\n  \"name\": \"S\"\n}", "error: duplicate field `name` at line 3 column 8"},
      {value, R"(["R","paper","1.21",null])", "error: invalid type: null, expected struct TemplateFields"},
      {value, R"(["R","paper","1.21"])", "error: invalid length 3, expected struct ServerRecipe with 5 elements"},
      {value, R"("recipe")", R"(error: invalid type: string "recipe", expected struct ServerRecipe)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(c.input), c.expected) << c.input;
}

TEST(RecordsTemplates, StoredTemplates) {
  ServerTemplate t{"1700000000123", "Fast", 1700000000, sample_recipe().fields};
  // Both lists are emptied to keep the expected text short; the recipe test covers their contents.
  t.fields.scheduled_commands.clear();
  t.fields.automation_rules.clear();
  const json::Value stored = json::to_value(std::vector<ServerTemplate>{t});
  // Going through `json::Value` sorts the keys in byte order at each level, so `created_unix`
  // comes before `id` and `automation_rules` before `ram_mb`.
  EXPECT_EQ(json::write_compact(stored),
            R"([{"created_unix":1700000000,"fields":{"automation_rules":[],"backup_enabled":true,)"
            R"("backup_interval_hours":12,"health_alert_threshold":null,"jvm_flag_preset":"aikar","max_backups":5,)"
            R"("ram_mb":4096,"restart_enabled":false,"restart_interval_hours":24,"scheduled_commands":[]},)"
            R"("id":"1700000000123","name":"Fast"}])");
  // Written straight from the struct, the same template keeps its declared order. Text from the
  // two paths can't be compared directly.
  EXPECT_EQ(json::to_compact(t),
            R"({"id":"1700000000123","name":"Fast","created_unix":1700000000,"fields":{"ram_mb":4096,)"
            R"("jvm_flag_preset":"aikar","backup_enabled":true,"backup_interval_hours":12,"max_backups":5,)"
            R"("restart_enabled":false,"restart_interval_hours":24,"health_alert_threshold":null,)"
            R"("scheduled_commands":[],"automation_rules":[]}})");

  // Keys in byte order read the same as in declared order.
  auto back = json::from_value<std::vector<ServerTemplate>>(stored);
  ASSERT_TRUE(back.ok()) << back.error();
  ASSERT_EQ(back->size(), 1u);
  EXPECT_EQ(back->front(), t);
  // The sorted text goes through the text reader too, so neither reader depends on key order.
  auto from_text = json::from_text<ServerTemplate>(json::write_compact(stored[0]));
  ASSERT_TRUE(from_text.ok()) << from_text.error();
  EXPECT_EQ(*from_text, t);

  const auto value = &read_as_value<ServerTemplate>;
  // In the third row `fields` is incomplete as well, but `created_unix` sorts before it, so the
  // negative number is the error reported. An empty array for `fields` counts as a positional form
  // of length 0, not as an empty object.
  const ReadCase cases[] = {
      {value, R"({"id":"1","name":"n"})", "error: missing field `created_unix`"},
      {value, R"({"id":"1","name":"n","created_unix":5,"fields":[]})",
       "error: invalid length 0, expected struct TemplateFields with 10 elements"},
      {value, R"({"id":"1","name":"n","created_unix":-5,"fields":{}})",
       "error: invalid value: integer `-5`, expected u64"},
      {value, R"(["1","n",5])", "error: invalid length 3, expected struct ServerTemplate with 4 elements"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(c.input), c.expected) << c.input;

  // One unreadable template makes the whole list unreadable.
  json::Value list = stored;
  // An empty object after a good template; the first declared field, `id`, is the one reported
  // missing.
  list.push_back(json::Value::object());
  auto bad = json::from_value<std::vector<ServerTemplate>>(list);
  ASSERT_FALSE(bad.ok());
  // Called directly, the reader gives the bare reason; the "error: " in the tables comes from the
  // test helpers.
  EXPECT_EQ(bad.error(), "missing field `id`");
}

}  // namespace
}  // namespace kw
