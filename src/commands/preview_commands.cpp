#include "commands/command_table.h"

namespace veldrane {

std::vector<CommandEntry> preview_command_entries() { return {}; }

}  // namespace veldrane
