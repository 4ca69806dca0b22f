#include "commands/command_table.h"

namespace veldrane {

std::vector<CommandEntry> export_command_entries() { return {}; }

}  // namespace veldrane
