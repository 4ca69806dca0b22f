/*
 * Tests the access rules for platform commands: the fixed grant table from config, is_granted
 * lookups against a caller's window and page flag, the refusal text, the split between platform
 * and program command names, the application-origin check and glob matching. Each test builds its
 * inputs inline and compares them with literal expectations. Changing the grant table means
 * updating both the total at the top and the per-provider counts, which must agree.
 */
#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "grants.h"
#include "shell/acl.h"

namespace veldrane::shell {
namespace {

// The one caller shape every grant in the table admits: window "main" with the second field true.
// The tests below change one part at a time to show refusal.
const Caller kMainLocal{"main", true};

TEST(GrantTable, HoldsNinetyEightCommandsWithOneLocalMainWindowGrantEach) {
  const auto grants = config::grant_table();
  // The total must equal the sum of the per-provider counts checked in CountsPerProvider:
  // 7+4+5+22+8+1+11+4+26+4+4+2 = 98.
  ASSERT_EQ(grants.size(), 98u);
  std::set<std::string_view> names;
  for (const auto& entry : grants) {
    // std::set::insert returns false in .second for a name already present, so a repeated command
    // fails here and is named in the message.
    EXPECT_TRUE(names.insert(entry.command).second) << "granted twice: " << entry.command;
    EXPECT_EQ(entry.grant.context, config::ExecutionContext::Local) << entry.command;
    ASSERT_EQ(entry.grant.window_patterns.size(), 1u) << entry.command;
    EXPECT_EQ(entry.grant.window_patterns[0], "main");
    EXPECT_TRUE(entry.grant.webview_patterns.empty());
    // Every granted name must also be recognised as a platform command, so a grant cannot be
    // written for a name the bridge would route to the program.
    EXPECT_TRUE(is_platform_command(entry.command)) << entry.command;
  }
}

TEST(GrantTable, CountsPerProvider) {
  std::map<std::string, int> per_provider;
  for (const auto& entry : config::grant_table()) {
    // The provider is the text before the first '|'; "menu|popup" counts under "menu". A name
    // without '|' gets npos from find, and substr then keeps the whole name.
    per_provider[std::string(entry.command.substr(0, entry.command.find('|')))]++;
  }
  const std::map<std::string, int> expected{
      {"app", 7},       {"event", 4}, {"image", 5},   {"menu", 22},   {"path", 8},    {"resources", 1},
      {"tray", 11},     {"webview", 4}, {"window", 26}, {"dialog", 4}, {"updater", 4}, {"process", 2},
  };
  EXPECT_EQ(per_provider, expected);
}

// The lookup is an exact byte match: a trailing space, upper case, a bare "|" and the empty name
// are all refused, as are names with no grant at all.
TEST(Acl, CommandsTheFrontEndUsesAreGrantedAndConfirmIsNot) {
  const struct {
    std::string_view command;
    bool granted;
  } cases[] = {
      {"app|version", true},          {"dialog|open", true},    {"dialog|save", true},
      {"dialog|ask", true},           {"dialog|message", true}, {"updater|check", true},
      {"updater|download", true},     {"updater|install", true}, {"updater|download_and_install", true},
      {"process|restart", true},      {"process|exit", true},   {"dialog|confirm", false},
      {"shell|execute", false},       {"fs|read_file", false},  {"app|version ", false},
      {"APP|version", false},         {"|", false},             {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_granted(config::grant_table(), c.command, kMainLocal), c.granted) << c.command;
  }
}

// Each call changes one part of kMainLocal. "mainx" is refused, so the pattern "main" must match
// the whole window name, not a prefix of it.
TEST(Acl, GrantsHoldOnlyForTheMainWindowAndLocalPages) {
  const auto grants = config::grant_table();
  EXPECT_FALSE(is_granted(grants, "app|version", Caller{"main", false}));
  EXPECT_FALSE(is_granted(grants, "app|version", Caller{"settings", true}));
  EXPECT_FALSE(is_granted(grants, "app|version", Caller{"", true}));
  EXPECT_FALSE(is_granted(grants, "app|version", Caller{"mainx", true}));
}

TEST(Acl, RefusalTextNamesTheFullCommand) {
  // The refusal quotes the whole provider|name string, which the bridge tests expect verbatim as a
  // rejection.
  EXPECT_EQ(acl_refusal_text("dialog|confirm"), "Command dialog|confirm not allowed by ACL");
}

TEST(Acl, ProgramCommandsAreNotPlatformCommands) {
  // Program command names and unknown names alike are not platform commands, so the bridge sends
  // them to the program dispatcher instead of the grant check.
  for (auto name : {"get_session_info", "export_tracks", "preview_at_frame", "no_such_command"}) {
    EXPECT_FALSE(is_platform_command(name)) << name;
  }
}

// Scheme and host must match exactly, and the host must end at '/' or at the end of the text.
// "localhostx" and "localhost.example.com" fail, while a path and query after the host are
// allowed.
TEST(AppOrigin, OnlyTheApplicationsOwnSchemeAndHost) {
  const struct {
    std::string_view uri;
    bool own;
  } cases[] = {
      {"veldrane://localhost/index.html", true},
      {"veldrane://localhost/", true},
      {"veldrane://localhost", true},
      {"veldrane://localhost/assets/index-A1.js?x=1", true},
      {"veldrane://localhost.example.com/", false},
      {"veldrane://localhostx/", false},
      {"veldrane://other/", false},
      {"http://localhost/", false},
      {"https://veldrane://localhost/", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_app_origin(c.uri), c.own) << c.uri;
}

// Matching is case-sensitive and covers the whole text, and '*' spans any run, including an empty
// one. "a**b" against "ab" needs two adjacent stars to match nothing. "*ab" against "aab" fails if
// the star is fixed at the first place it could end.
TEST(PatternMatches, GlobCases) {
  const struct {
    std::string_view pattern;
    std::string_view text;
    bool matches;
  } cases[] = {
      {"main", "main", true},    {"main", "Main", false},   {"main", "main2", false}, {"*", "", true},
      {"*", "anything", true},   {"ma*", "main", true},     {"*in", "main", true},     {"m*n", "main", true},
      {"m*n", "mai", false},     {"*a*i*", "main", true},   {"", "", true},            {"", "main", false},
      {"a**b", "ab", true},      {"*ab", "aab", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pattern_matches(c.pattern, c.text), c.matches) << c.pattern << " vs " << c.text;
  }
}

}  // namespace
}  // namespace veldrane::shell
