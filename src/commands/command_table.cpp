/*
 * Builds the full command table once by joining the group lists in a fixed order, and finds
 * entries by exact name with a linear scan.
 */
#include "commands/command_table.h"

namespace veldrane {

const std::vector<CommandEntry>& command_table() {
  // A function-local static is initialized on first use only, and that initialization is
  // thread-safe, so the group functions run once per process.
  static const std::vector<CommandEntry> table = [] {
    std::vector<CommandEntry> all;
    for (auto group : {session_command_entries, preview_command_entries, waveform_command_entries,
                       signal_edge_command_entries, peak_command_entries, export_command_entries,
                       file_manager_command_entries, preset_command_entries, csv_command_entries,
                       snapshot_command_entries}) {
      for (auto& entry : group()) all.push_back(std::move(entry));
    }
    return all;
  }();
  return table;
}

const CommandEntry* find_command(std::string_view name, const std::vector<CommandEntry>& table) {
  for (const auto& entry : table) {
    // The first match wins; a later entry with the same name is never found.
    if (entry.name.size() == name.size() && entry.name == name) return &entry;
  }
  return nullptr;
}

std::string command_not_found_text(std::string_view name) {
  std::string text = "Command ";
  text += name;
  text += " not found";
  return text;
}

}  // namespace veldrane
