/*
 * Parses the program's arguments into a CommandLine and builds the help text.
 */
#include "shell/command_line.h"

namespace veldrane::shell {

CommandLine parse_command_line(const std::vector<std::string>& arguments) {
  CommandLine line;
  // Starts at 1 to skip the program name; options after an unknown argument still set their flags.
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--automation") {
      line.automation = true;
    } else if (argument == "--help" || argument == "-h") {
      line.help = true;
    } else if (line.error.empty()) {
      const std::string program = arguments.empty() ? "veldrane" : arguments[0];
      line.error = program + ": unknown argument '" + argument + "' (the application takes no arguments; see " +
                   program + " --help)";
    }
  }
  return line;
}

std::string usage_text(const std::string& program) {
  return "Usage: " + program +
         "\n\nSplits a multitrack SD-card recording into one WAV file per track.\n"
         "Sessions, names and the output folder are chosen in the window.\n\n"
         "Options:\n  -h, --help  Show this help and exit\n";
}

}  // namespace veldrane::shell
