/*
 * Reads the index through its record declarations, all or nothing.
 */
#include "server_templates/mrpack_index.h"

namespace kw {

Result<MrpackIndex> read_mrpack_index(std::string_view bytes) { return json::from_text<MrpackIndex>(bytes); }

}  // namespace kw
