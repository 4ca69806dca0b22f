#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/app_error.h"

namespace veldrane {

struct ProcessRun {
  std::filesystem::path program;
  std::vector<std::string> arguments;  // after the program's own name
  // Set in the child's environment on top of this process's; an empty value removes the name.
  std::vector<std::pair<std::string, std::string>> environment;
  std::filesystem::path stdin_file;  // empty: no input
  std::filesystem::path stdout_file;
  std::filesystem::path stderr_file;
};

// Writing to a pipe whose reader has gone fails instead of ending the process.
void keep_running_when_readers_go();

// Sets a variable of this process's environment, or removes it when there is no value.
void set_environment(const std::string& name, const std::optional<std::string>& value);

// Runs a program to its end with its standard streams on files; gives its exit code.
Result<int> run_process(const ProcessRun& run);

}  // namespace veldrane
