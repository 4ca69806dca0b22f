#pragma once

#include <string>
#include <vector>

namespace veldrane::shell {

// What the command line asks for. The application takes no arguments of its own; the test
// option "--automation" (a WebDriver session may control the window) is accepted but never listed.
struct CommandLine {
  bool automation = false;
  bool help = false;
  std::string error;  // one line for an argument that is not understood; empty when all were
};

CommandLine parse_command_line(const std::vector<std::string>& arguments);  // program name first

// "Usage: {program}" and what the program does, for --help.
std::string usage_text(const std::string& program);

}  // namespace veldrane::shell
