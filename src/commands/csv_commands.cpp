/*
 * Registers import_csv_names as a sync command with one text argument, "path". The path first goes
 * through guard_existing_file with the list {"csv"}; a guard error ends the call, otherwise the
 * guarded result goes to import_csv_names_body and is answered as a JSON array of strings.
 */
#include "commands/command_table.h"
#include "commands/preset_commands.h"

#include "path_guard/path_guard.h"
#include "presets/csv_names.h"

namespace veldrane {

Result<std::vector<std::string>> import_csv_names(std::string_view path) {
  auto source = guard_existing_file(path, {"csv"});
  if (!source) return fail(source.error());
  return import_csv_names_body(*source);
}

std::vector<CommandEntry> csv_command_entries() {
  return {
      {"import_csv_names", RunKind::Sync,
       takes(arg::text("path")).then([](CommandContext&, const std::string& path) {
         return answer_array(import_csv_names(path));
       })},
  };
}

}  // namespace veldrane
