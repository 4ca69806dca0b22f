/*
 * Checks parse_command_line against a table of argument lists, each with the automation and help
 * flags and the error text it must give, then checks the help text from usage_text. Only
 * "--automation", "--help" and "-h" are accepted. Any other argument is reported by name, and when
 * two unknown arguments are given the error names the first.
 */
#include <gtest/gtest.h>

#include "shell/command_line.h"

namespace veldrane::shell {
namespace {

// One argument list, starting with the program name, and what parsing it must yield; an empty
// error means the list was accepted.
struct LineCase {
  std::vector<std::string> arguments;
  bool automation;
  bool help;
  std::string error;
};

TEST(CommandLine, AcceptsOnlyHelpAndTheTestOption) {
  const std::vector<LineCase> cases = {
      {{"veldrane"}, false, false, ""},
      {{"veldrane", "--automation"}, true, false, ""},
      {{"veldrane", "--help"}, false, true, ""},
      {{"veldrane", "-h"}, false, true, ""},
      {{"veldrane", "/home/user/session"},
       false,
       false,
       "veldrane: unknown argument '/home/user/session' (the application takes no arguments; see veldrane --help)"},
      {{"veldrane", "--verbose", "x"},
       false,
       false,
       "veldrane: unknown argument '--verbose' (the application takes no arguments; see veldrane --help)"},
  };
  for (const auto& c : cases) {
    const auto line = parse_command_line(c.arguments);
    // The last argument is streamed into the failure message to name the failing case, since each
    // case's last argument differs.
    EXPECT_EQ(line.automation, c.automation) << c.arguments.back();
    EXPECT_EQ(line.help, c.help) << c.arguments.back();
    EXPECT_EQ(line.error, c.error) << c.arguments.back();
  }
}

TEST(CommandLine, HelpDoesNotListTheTestOption) {
  const std::string usage = usage_text("veldrane");
  // usage_text puts the program name it is given on the first line, right after "Usage: ".
  EXPECT_TRUE(usage.starts_with("Usage: veldrane\n")) << usage;
  EXPECT_NE(usage.find("--help"), std::string::npos);
  // The parser accepts the automation option, but the help must not mention it.
  EXPECT_EQ(usage.find("automation"), std::string::npos);
}

}  // namespace
}  // namespace veldrane::shell
