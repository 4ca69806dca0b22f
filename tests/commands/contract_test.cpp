#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "commands/app_state.h"
#include "commands/command_table.h"
#include "commands/runtime.h"

// The command table against the contract file that the front end's command module is tested
// against too: the same commands, and each one decoding exactly the keys the front end sends, of
// the kinds it sends.
namespace veldrane {
namespace {

struct ContractCommand {
  std::string name;
  std::vector<std::pair<std::string, std::string>> args;  // key, kind
};

std::vector<ContractCommand> read_contract() {
  std::ifstream file(VELDRANE_COMMAND_CONTRACT);
  EXPECT_TRUE(file) << VELDRANE_COMMAND_CONTRACT;
  const auto json = nlohmann::json::parse(file);
  std::vector<ContractCommand> commands;
  for (const auto& entry : json.at("commands")) {
    ContractCommand command{entry.at("name").get<std::string>(), {}};
    for (const auto& arg : entry.at("args")) command.args.emplace_back(arg.at(0), arg.at(1));
    commands.push_back(std::move(command));
  }
  return commands;
}

class NullChannel : public ProgressChannel {
 public:
  bool send(std::string) noexcept override { return true; }
};

// A value of the kind that decodes. The paths lead nowhere, so no command touches a file, except
// the snapshot commands' folder, which they check before they read the rest: an empty folder.
nlohmann::json valid_value(const std::string& key, const std::string& kind, const std::filesystem::path& folder) {
  if (key == "sessionFolder") return folder.string();
  if (kind.rfind("text", 0) == 0 && kind != "texts") return "/nonexistent-veldrane-contract/x";
  if (kind == "index" || kind.rfind("frame", 0) == 0) return 0;
  if (kind.rfind("float", 0) == 0) return 0.5;
  if (kind == "flag") return false;
  if (kind == "texts") return nlohmann::json::array({"a"});
  if (kind == "tracks") return nlohmann::json::array();
  if (kind == "channel") return {{"__veldraneChannel", 1}};
  if (kind == "snapshot") {
    return {{"name", "s"},      {"created_at", "2026-12-14T10:00:00.000Z"}, {"start_frame", 0}, {"end_frame", 1},
            {"ref_channel", 0}, {"tracks", nlohmann::json::array()}};
  }
  ADD_FAILURE() << "unknown kind " << kind;
  return nullptr;
}

// A value that no kind but a text accepts, and a text for the kinds that are not texts.
nlohmann::json wrong_value(const std::string& kind) {
  const bool textual = kind.rfind("text", 0) == 0 && kind != "texts";
  return textual ? nlohmann::json(true) : nlohmann::json("wrong");
}

class CommandContract : public ::testing::Test {
 protected:
  CommandAnswer call(const std::string& name, nlohmann::json args) {
    CommandAnswer answer = reject("no answer");
    CommandCall command;
    command.name = name;
    command.args = std::move(args);
    command.resolve_channel = [](const nlohmann::json& reference) -> tl::expected<std::shared_ptr<ProgressChannel>, std::string> {
      if (!reference.is_object() || !reference.contains("__veldraneChannel")) return tl::unexpected(std::string("not a channel"));
      return std::make_shared<NullChannel>();
    };
    command.respond = [&answer](CommandAnswer given) { answer = std::move(given); };
    if (!invoke_handler(state_, runtime_, std::move(command))) return reject(command_not_found_text(name));
    runtime_.wait_idle();
    return answer;
  }

  ~CommandContract() override { std::filesystem::remove_all(folder_); }

  AppState state_;
  Runtime runtime_{1, 1};
  std::filesystem::path folder_ = [] {
    auto folder = std::filesystem::temp_directory_path() / ("veldrane-contract-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(folder);
    return folder;
  }();
};

TEST_F(CommandContract, NamesTheCommandsOfTheTable) {
  std::set<std::string> contract;
  for (const auto& command : read_contract()) contract.insert(command.name);
  std::set<std::string> table;
  for (const auto& entry : command_table()) table.emplace(entry.name);
  EXPECT_EQ(contract, table);
}

TEST_F(CommandContract, EveryCommandDecodesTheKeysOfItsContract) {
  for (const auto& command : read_contract()) {
    nlohmann::json args = nlohmann::json::object();
    for (const auto& [key, kind] : command.args) args[key] = valid_value(key, kind, folder_);
    // Every key given as the contract says: whatever the command answers, it is not a complaint
    // about its arguments.
    const auto taken = call(command.name, args);
    if (!taken) {
      EXPECT_EQ(taken.error().rfind("invalid args", 0), std::string::npos) << command.name << ": " << taken.error();
    }
    for (const auto& [key, kind] : command.args) {
      auto changed = args;
      changed[key] = wrong_value(kind);
      const auto refused = call(command.name, changed);
      const std::string expected = "invalid args `" + key + "` for command `" + command.name + "`";
      ASSERT_FALSE(refused.has_value()) << command.name << " took " << key << " of the wrong kind";
      EXPECT_EQ(refused.error().rfind(expected, 0), 0u) << command.name << " " << key << ": " << refused.error();
      if (kind.back() == '?') continue;
      changed.erase(key);
      const auto missing = call(command.name, changed);
      ASSERT_FALSE(missing.has_value()) << command.name << " ran without " << key;
      EXPECT_EQ(missing.error().rfind(expected, 0), 0u) << command.name << " " << key << ": " << missing.error();
    }
  }
}

}  // namespace
}  // namespace veldrane
