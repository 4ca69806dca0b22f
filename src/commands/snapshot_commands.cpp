#include "commands/command_table.h"

namespace veldrane {

std::vector<CommandEntry> snapshot_command_entries() { return {}; }

}  // namespace veldrane
