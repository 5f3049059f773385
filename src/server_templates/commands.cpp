/*
 * Puts the page's template and recipe commands into the registry, each name bound to the function
 * that carries it out.
 */
#include "server_templates/commands.h"

#include "binding/invoke.h"
#include "server_templates/recipes.h"
#include "server_templates/templates.h"

namespace kw {

void register_server_templates_commands(CommandRegistry& registry) {
  CommandBinder b(registry, __FILE__);
  // The function is a template argument and the text is the command's name, so renaming the
  // function leaves callers unaffected.
  bind_command<&list_config_templates>(b, "list_config_templates");
  bind_command<&save_config_template>(b, "save_config_template");
  bind_command<&apply_config_template>(b, "apply_config_template");
  bind_command<&delete_config_template>(b, "delete_config_template");
  bind_command<&build_recipe>(b, "build_recipe");
  bind_command<&export_recipe>(b, "export_recipe");
  bind_command<&import_recipe>(b, "import_recipe");
  bind_command<&apply_recipe_to_new_server>(b, "apply_recipe_to_new_server");
}

}  // namespace kw
