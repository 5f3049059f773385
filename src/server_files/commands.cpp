/*
 * Ties the command names the page calls to the functions that do the work on server files,
 * properties and world information.
 */
#include "server_files/commands.h"

#include "binding/invoke.h"
#include "server_files/files.h"
#include "server_files/properties.h"
#include "server_files/world.h"

namespace kw {

void register_server_files_commands(CommandRegistry& registry) {
  CommandBinder b(registry, __FILE__);
  // The function is a template argument and the name a separate string, so renaming the function
  // alone leaves the page's calls as they are, while changing the string does not.
  bind_command<&get_server_properties>(b, "get_server_properties");
  bind_command<&set_server_properties>(b, "set_server_properties");
  bind_command<&list_server_files>(b, "list_server_files");
  bind_command<&add_server_files>(b, "add_server_files");
  bind_command<&remove_server_file>(b, "remove_server_file");
  bind_command<&rename_server_file>(b, "rename_server_file");
  bind_command<&read_server_file_text>(b, "read_server_file_text");
  bind_command<&write_server_file_text>(b, "write_server_file_text");
  // Of the functions bound here from files.h, this one alone takes the App, for its data folder.
  bind_command<&extract_server_zip>(b, "extract_server_zip");
  bind_command<&list_plugin_configs>(b, "list_plugin_configs");
  bind_command<&list_server_folders>(b, "list_server_folders");
  bind_command<&create_server_folder>(b, "create_server_folder");
  bind_command<&write_server_icon>(b, "write_server_icon");
  bind_command<&write_text_file>(b, "write_text_file");
  bind_command<&get_world_info>(b, "get_world_info");
  bind_command<&get_live_map_info>(b, "get_live_map_info");
}

}  // namespace kw
