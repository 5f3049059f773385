#pragma once
// Saved configuration templates: named snapshots of ten of a server's settings (TemplateFields),
// kept as one list under the settings key "config_templates", newest last. Saving copies a
// server's values; applying copies a template's values into a server's configuration; templates
// are never edited.
#include <string>
#include <vector>

#include "lib/result.h"
#include "records/recipes.h"

namespace kw {

class App;

inline constexpr std::string_view kTemplatesKey = "config_templates";

// The stored templates in stored order. A stored value that is not a list, or any element that is
// not a template, lists as empty.
Result<std::vector<ServerTemplate>> list_config_templates(App& app);

// Saves the folder's ten settings under the trimmed name with a new id (the Unix milliseconds as
// digits, never one the list already holds, even for two saves within one millisecond). Errors:
// "Template name can't be empty.", the refusal of an unreadable stored list (below), the server's
// settings' template_fields_problem or a name past kMaxShortTextBytes (settings/template_fields.h),
// the store's text.
Result<ServerTemplate> save_config_template(App& app, const std::string& name, const std::string& folder);

// Writes the first template with exactly this id into the server's configuration
// (apply_template_fields: its scheduled commands and rules arrive switched off). Errors:
// "Template not found.", the fields' template_fields_problem (nothing written), the configuration
// save's text.
Status apply_config_template(App& app, const std::string& id, const std::string& folder);

// Removes every template with exactly this id and stores the list again (an unknown id is no
// error).
Status delete_config_template(App& app, const std::string& id);

// Stores the whole list under "config_templates" and saves the settings file.
Status save_config_templates(App& app, const std::vector<ServerTemplate>& templates);

// Saving and deleting never overwrite a stored list that does not read as templates: they refuse
// with "Saved templates couldn't be read ({reason}), so they were left untouched. Fix or remove
// \"config_templates\" in {settings file} to save or delete templates."

}  // namespace kw
