#include "commands/command_table.h"

namespace veldrane {

std::vector<CommandEntry> preset_command_entries() { return {}; }

}  // namespace veldrane
