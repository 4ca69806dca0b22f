#include "commands/command_table.h"

namespace veldrane {

std::vector<CommandEntry> peak_command_entries() { return {}; }

}  // namespace veldrane
