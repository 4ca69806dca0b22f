/*
 * Drives the commands that add_dialog_commands registers, using a fake DialogHost that records
 * each request and answers at once with the choice the case sets. Each call goes through a fresh
 * PlatformCommands table. answer_of flattens the reply into its JSON text, or into "rejected: "
 * plus the error, so a single string comparison checks both outcomes. The tests cover the answer
 * for each kind of choice, how JSON arguments decode into request fields, and that ill-formed
 * arguments are rejected before any dialog is asked for.
 */
#include "shell/dialogs.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace veldrane::shell {
namespace {

// Records what the commands asked for and answers as the test says the user did.
class FakeDialogs final : public DialogHost {
 public:
  // The paths the user picks, shared by the open and save dialogs; empty means the dialog was
  // cancelled.
  std::optional<std::vector<std::string>> chosen;
  bool said_yes = false;
  // The last request each kind of dialog received; it stays empty if the command never reached the
  // host.
  std::optional<OpenRequest> opened;
  std::optional<SaveRequest> saved;
  std::optional<MessageRequest> shown;

  void choose_paths(const OpenRequest& request,
                    std::function<void(std::optional<std::vector<std::string>>)> done) override {
    opened = request;
    // The callback runs before this method returns, so the command answers synchronously.
    done(chosen);
  }
  void choose_save_path(const SaveRequest& request, std::function<void(std::optional<std::string>)> done) override {
    saved = request;
    // A save dialog gives one path, so only the first chosen path is passed on, and a cancel gives
    // nothing.
    done(chosen ? std::optional<std::string>(chosen->front()) : std::nullopt);
  }
  void show_message(const MessageRequest& request, std::function<void(bool yes)> done) override {
    shown = request;
    done(said_yes);
  }
};

// The answer of one call: its JSON, or "rejected: " and the text.
std::string answer_of(FakeDialogs& host, std::string_view command, const nlohmann::json& args) {
  PlatformCommands commands;
  add_dialog_commands(commands, host);
  // This text stays if the command never calls back, so a missing answer shows up as a mismatch.
  // The command must be one that add_dialog_commands registers, because the result of find is
  // dereferenced.
  std::string answer = "(no answer)";
  (*commands.find(command))(args, [&](CommandAnswer given) { answer = given ? *given : "rejected: " + given.error(); },
                            {});
  return answer;
}

TEST(DialogCommands, AnswerWhatTheUserChose) {
  struct Case {
    const char* command;
    nlohmann::json args;
    std::optional<std::vector<std::string>> chosen;
    bool said_yes;
    std::string answer;
  };
  // A single path answers as a JSON string, several paths as a list and a cancel as null. A path
  // byte that is not UTF-8 comes back as the replacement character. ask answers the yes/no choice,
  // while message answers null even when the user said yes.
  const Case cases[] = {
      {"dialog|open", nlohmann::json::object(), std::nullopt, false, "null"},
      {"dialog|open", nlohmann::json::object(), std::vector<std::string>{"/rec/5C7D56C5"}, false, "\"/rec/5C7D56C5\""},
      {"dialog|open", {{"multiple", true}}, std::vector<std::string>{"/a.csv", "/b.csv"}, false, R"(["/a.csv","/b.csv"])"},
      {"dialog|open", {{"multiple", true}}, std::nullopt, false, "null"},
      {"dialog|open", nlohmann::json::object(), std::vector<std::string>{"/take\xFF"}, false, "\"/take\xEF\xBF\xBD\""},
      {"dialog|save", nlohmann::json::object(), std::vector<std::string>{"/out/names.json"}, false, "\"/out/names.json\""},
      {"dialog|save", nlohmann::json::object(), std::nullopt, false, "null"},
      {"dialog|ask", {{"message", "Overwrite?"}}, std::nullopt, true, "true"},
      {"dialog|ask", {{"message", "Overwrite?"}}, std::nullopt, false, "false"},
      {"dialog|message", {{"message", "Done"}}, std::nullopt, true, "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
    FakeDialogs host;
    // A fresh host for each case, so no request left from an earlier case is seen.
    host.chosen = c.chosen;
    host.said_yes = c.said_yes;
    EXPECT_EQ(answer_of(host, c.command, c.args), c.answer);
  }
}

TEST(DialogCommands, DecodeTheirArgumentsIntoPlainRequests) {
  FakeDialogs host;
  ASSERT_EQ(answer_of(host, "dialog|open",
                      {{"directory", true},
                       {"multiple", nullptr},
                       {"title", "Select the session folder"},
                       {"defaultPath", "/media/card"},
                       {"filters", {{{"name", "CSV"}, {"extensions", {"csv", "txt"}}}}}}),
            "null");
  ASSERT_TRUE(host.opened);
  EXPECT_TRUE(host.opened->directory);
  // A null `multiple` decodes as false; it is not rejected.
  EXPECT_FALSE(host.opened->multiple);
  EXPECT_EQ(host.opened->options.title, "Select the session folder");
  EXPECT_EQ(host.opened->options.default_path, "/media/card");
  ASSERT_EQ(host.opened->options.filters.size(), 1u);
  EXPECT_EQ(host.opened->options.filters[0].name, "CSV");
  EXPECT_EQ(host.opened->options.filters[0].extensions, (std::vector<std::string>{"csv", "txt"}));

  // The same host is reused, but saved is set only by this call.
  ASSERT_EQ(answer_of(host, "dialog|save", {{"defaultPath", "preset.json"}}), "null");
  ASSERT_TRUE(host.saved);
  EXPECT_EQ(host.saved->options.default_path, "preset.json");
  EXPECT_TRUE(host.saved->options.filters.empty());
  // An absent title stays an empty optional; it does not become an empty string.
  EXPECT_FALSE(host.saved->options.title);

  struct Kind {
    nlohmann::json given;
    MessageKind kind;
  };
  // Known kind names map to their kinds, and both an unknown name and null fall back to Plain.
  for (const Kind& k : {Kind{"warning", MessageKind::Warning}, Kind{"error", MessageKind::Error},
                        Kind{"info", MessageKind::Info}, Kind{"other", MessageKind::Plain},
                        Kind{nullptr, MessageKind::Plain}}) {
    ASSERT_EQ(answer_of(host, "dialog|ask", {{"message", "Overwrite?"}, {"title", "Export"}, {"kind", k.given}}),
              "false");
    // The fake's said_yes stays false, so every ask here answers false.
    EXPECT_EQ(host.shown->kind, k.kind) << k.given;
    EXPECT_EQ(host.shown->message, "Overwrite?");
    EXPECT_EQ(host.shown->title, "Export");
    // ask makes the request a question for every kind tried.
    EXPECT_TRUE(host.shown->question);
  }
}

TEST(DialogCommands, RejectIllFormedArgumentsWithoutShowingADialog) {
  struct Case {
    const char* command;
    nlohmann::json args;
    std::string rejection_start;
  };
  // A filter needs both a name and extensions, and each extension must be a string. Flags must be
  // booleans, a title must be a string, the message is required, and a boolean kind is refused.
  const Case cases[] = {
      {"dialog|open", {{"filters", "csv"}},
       "rejected: invalid args `filters` for command `dialog|open`: expected a list of {name, extensions}"},
      {"dialog|open", {{"filters", {{{"name", "CSV"}}}}},
       "rejected: invalid args `filters` for command `dialog|open`: expected a list of {name, extensions}"},
      {"dialog|save", {{"filters", {{{"name", "CSV"}, {"extensions", {1}}}}}},
       "rejected: invalid args `filters` for command `dialog|save`: an extension must be a string"},
      {"dialog|open", {{"directory", "yes"}}, "rejected: invalid args `directory` for command `dialog|open`"},
      {"dialog|open", {{"title", 5}}, "rejected: invalid args `title` for command `dialog|open`"},
      {"dialog|ask", nlohmann::json::object(), "rejected: invalid args `message` for command `dialog|ask`"},
      {"dialog|message", {{"message", "Done"}, {"kind", true}}, "rejected: invalid args `kind` for command `dialog|message`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
    FakeDialogs host;
    // gtest evaluates the streamed second call only when the check fails, to print the whole
    // answer.
    EXPECT_TRUE(answer_of(host, c.command, c.args).starts_with(c.rejection_start)) << answer_of(host, c.command, c.args);
    // The rejection comes before the host is asked, so no request is recorded.
    EXPECT_FALSE(host.opened || host.saved || host.shown);
  }
}

}  // namespace
}  // namespace veldrane::shell
