#include "commands/command_table.h"

namespace veldrane {

std::vector<CommandEntry> session_command_entries() { return {}; }

}  // namespace veldrane
