// The updater's commands as the page calls them through the bridge: answers, download events
// on the progress channel and their order.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "grants.h"
#include "recording_sink.h"
#include "release_fixture.h"
#include "shell/bridge.h"
#include "shell/updater_commands.h"

namespace veldrane::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// Every call comes from this caller, and the tests expect the grant table to let it use the
// updater commands.
const Caller kMain{"main", true};

// The page's name, as a page load gives it; answers and records must carry it back.
constexpr std::string_view kPage = "page-4f2a";

// Builds one bridge message. The id comes back as the answer's call_id, which is how find_settled
// picks the answer out of the sink's events.
std::string call(std::uint64_t id, std::string_view name, json args = json::object()) {
  return json{{"id", id}, {"page", kPage}, {"cmd", name}, {"args", std::move(args)}}.dump();
}

class UpdaterCommandsTest : public ::testing::Test {
 protected:
  // Each test gets its own install folder holding an executable whose bytes are "old", so a
  // finished install and an untouched one can be told apart.
  void SetUp() override {
    install_folder_ = server_.folder() / "install";
    fs::create_directory(install_folder_);
    executable_ = install_folder_ / "veldrane";
    updater::testing::write_file(executable_, "old");
    start_service(server_.url("latest.json"));
  }

  // Drops any earlier bridge and service and builds both again, so the new bridge holds only the
  // new service's commands. The service runs as version 1.1.1 with key 0 and the test authority,
  // so a 1.2.0 manifest is an update.
  void start_service(const std::string& endpoint) {
    bridge_.reset();
    service_.reset();
    updater::UpdaterSettings settings{{endpoint}, server_.public_key(), server_.ca_file().native()};
    service_ = std::make_unique<UpdaterService>(updater::UpdaterConfig{
        settings, "1.1.1", std::string(updater::current_platform()), executable_, {}});
    PlatformCommands commands;
    // The service registers its updater commands into this table, which the bridge then takes
    // over.
    service_->add_commands(commands);
    bridge_ = std::make_unique<Bridge>(config::grant_table(), std::move(commands),
                                       [](CommandCall) { return false; }, sink_);
  }

  void TearDown() override {
    service_.reset();  // its worker answers through the bridge
    bridge_.reset();
  }

  // Checks and gives the answer's handle.
  std::uint64_t check_handle() {
    // Uses call id 1, so tests that call this start their own ids at 2 or above.
    bridge_->handle_message(call(1, "updater|check"), kMain);
    const auto answer = find_settled(sink_.until_settled(1), 1);
    // On failure the failure is recorded and 0 is returned, so later calls still get answers to
    // report.
    if (!answer || !answer->ok) {
      ADD_FAILURE() << "check failed: " << (answer ? answer->json : "no answer");
      return 0;
    }
    return json::parse(answer->json)["handle"].get<std::uint64_t>();
  }

  updater::testing::ReleaseServer server_;
  fs::path install_folder_;
  fs::path executable_;
  RecordingSink sink_{30s};
  std::unique_ptr<UpdaterService> service_;
  std::unique_ptr<Bridge> bridge_;
};

// The answer is compared as exact text, so its key order is part of what the page receives. The
// first check of a fresh service gives handle 1.
TEST_F(UpdaterCommandsTest, CheckAnswersTheUpdateOrNull) {
  server_.publish_manifest("latest.json", "1.2.0", server_.url("veldrane-1.2.0"), "c2ln");
  bridge_->handle_message(call(1, "updater|check"), kMain);
  const auto answer = find_settled(sink_.until_settled(1), 1);
  ASSERT_TRUE(answer);
  ASSERT_TRUE(answer->ok) << answer->json;
  EXPECT_EQ(answer->json,
            R"({"handle":1,"version":"1.2.0","currentVersion":"1.1.1","notes":"Faster export",)"
            R"("date":"2025-03-01T12:00:00Z"})");

  // A manifest offering the running version is no update: the call succeeds with JSON null rather
  // than an error.
  server_.publish_manifest("latest.json", "1.1.1", server_.url("veldrane-1.1.1"), "c2ln");
  bridge_->handle_message(call(2, "updater|check"), kMain);
  const auto none = find_settled(sink_.until_settled(2), 2);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->ok);
  EXPECT_EQ(none->json, "null");
}

TEST_F(UpdaterCommandsTest, DownloadAndInstallSendsItsEventsBeforeItAnswers) {
  const auto release = updater::testing::release_bytes(400'000, 9);
  server_.publish("veldrane-1.2.0", release);
  server_.publish_manifest("latest.json", "1.2.0", server_.url("veldrane-1.2.0"), server_.sign("veldrane-1.2.0"));
  const auto handle = check_handle();

  // onEvent carries a channel object, and the command posts its download records on channel 7.
  bridge_->handle_message(call(2, "updater|download_and_install", {{"handle", handle}, {"onEvent", {{"__veldraneChannel", 7}}}}),
                          kMain);
  const auto events = sink_.until_settled(2);
  const auto answer = find_settled(events, 2);
  ASSERT_TRUE(answer);
  ASSERT_TRUE(answer->ok) << answer->json;
  EXPECT_EQ(answer->json, "null");
  EXPECT_TRUE(updater::testing::read_file(executable_) == release);

  // Channel 7: Started, Progress..., Finished, the end mark; then the answer.
  std::vector<std::string> records;
  bool ended = false;
  bool answered = false;
  std::uint64_t next_index = 0;
  // Every post must be on channel 7, carry the page name, come before the answer and have the next
  // index from 0 with no gap. A post without a record is the end mark, and no record may follow
  // it.
  for (const auto& event : events) {
    if (const auto* post = std::get_if<ChannelPost>(&event)) {
      ASSERT_EQ(post->channel_id, 7u);
      EXPECT_EQ(post->page, kPage) << "a record the calling page would drop";
      EXPECT_FALSE(answered) << "a channel message after the answer";
      EXPECT_EQ(post->index, next_index++);
      if (post->record_json) {
        EXPECT_FALSE(ended);
        records.push_back(*post->record_json);
      } else {
        ended = true;
      }
    } else if (std::get<CallSettled>(event).call_id == 2) {
      answered = true;
    }
  }
  EXPECT_TRUE(ended);
  ASSERT_GE(records.size(), 3u);
  EXPECT_EQ(records.front(), R"({"event":"Started","data":{"contentLength":400000}})");
  EXPECT_EQ(records.back(), R"({"event":"Finished"})");
  std::uint64_t total = 0;
  // The records between the first and the last are all Progress, and their chunk lengths add up to
  // the 400,000 bytes announced.
  for (std::size_t i = 1; i + 1 < records.size(); ++i) {
    ASSERT_TRUE(records[i].starts_with(R"({"event":"Progress","data":{"chunkLength":)")) << records[i];
    total += json::parse(records[i])["data"]["chunkLength"].get<std::uint64_t>();
  }
  EXPECT_EQ(total, release.size());
}

TEST_F(UpdaterCommandsTest, FailuresAnswerWithTheirText) {
  server_.publish("veldrane-1.2.0", "new");
  // The release is signed with key 1 while the service trusts key 0, so a download fails with
  // WrongKey.
  server_.publish_manifest("latest.json", "1.2.0", server_.url("veldrane-1.2.0"), server_.sign("veldrane-1.2.0", 1));
  const auto handle = check_handle();
  // Answers to failures are JSON strings, hence the leading quote in each expected text. A handle
  // of -1 fails as invalid arguments, not as an unknown handle.
  const std::vector<std::tuple<std::string, json, std::string>> cases{
      {"updater|download_and_install", {{"handle", handle}, {"onEvent", {{"__veldraneChannel", 1}}}},
       "\"Signed with another key: the release is signed with key "},
      {"updater|download", {{"handle", handle + 1}, {"onEvent", {{"__veldraneChannel", 2}}}},
       "\"No update with handle " + std::to_string(handle + 1) + "; check for updates first\""},
      {"updater|install", {{"handle", handle}}, "\"The update to 1.2.0 has not been downloaded yet\""},
      {"updater|install", json::object(), "\"invalid args `handle` for command `updater|install`: "},
      {"updater|download_and_install", {{"handle", handle}}, "\"invalid args `onEvent` for command "},
      {"updater|download", {{"handle", -1}, {"onEvent", {{"__veldraneChannel", 3}}}},
       "\"invalid args `handle` for command `updater|download`: "},
  };
  // Ids start at 10, clear of the check's id 1.
  std::uint64_t id = 10;
  for (const auto& [name, args, text] : cases) {
    bridge_->handle_message(call(id, name, args), kMain);
    const auto answer = find_settled(sink_.until_settled(id), id);
    ASSERT_TRUE(answer) << name << " " << args.dump();
    EXPECT_FALSE(answer->ok);
    EXPECT_TRUE(answer->json.starts_with(text)) << name << " " << args.dump() << ": " << answer->json;
    ++id;
  }
  // None of the failures replaced the executable.
  EXPECT_EQ(updater::testing::read_file(executable_), "old");
}

// A download held up by a server that sends 2 bytes a second keeps no later call waiting: a check
// made meanwhile is answered while the download still runs. Closing the service ends the
// download then and there, rather than when the server stops.
TEST_F(UpdaterCommandsTest, ACallNeverWaitsBehindAStuckDownload) {
  server_.publish("veldrane-1.2.0", updater::testing::release_bytes(100'000, 10));
  server_.publish_manifest("latest.json", "1.2.0", server_.url("trickle/veldrane-1.2.0"),
                           server_.sign("veldrane-1.2.0"));
  const auto handle = check_handle();
  bridge_->handle_message(
      call(2, "updater|download_and_install", {{"handle", handle}, {"onEvent", {{"__veldraneChannel", 7}}}}), kMain);
  sink_.wait_for(2);  // the check's answer, then the download's Started record
  // Id 3 is sent while the download is still held by the slow server.
  bridge_->handle_message(call(3, "updater|check"), kMain);
  const auto events = sink_.until_settled(3);
  const auto check = find_settled(events, 3);
  ASSERT_TRUE(check) << "the check never answered";
  EXPECT_TRUE(check->ok) << check->json;
  // The download's answer is not among the events up to the check's answer.
  EXPECT_FALSE(find_settled(events, 2)) << "the check waited for the download to end";

  // Destroying the service cancels the download, which still answers call 2 with the cancel text
  // through the bridge.
  service_.reset();
  const auto answer = find_settled(sink_.until_settled(2), 2);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->json, "\"Update cancelled: the application is closing\"");
  EXPECT_EQ(updater::testing::read_file(executable_), "old");
}

// Partial updates left beside the executable by earlier runs go when the service starts.
TEST_F(UpdaterCommandsTest, LeftoverUpdatesGoAtStart) {
  // The name has the updater's prefix followed by 16 hexadecimal digits.
  updater::testing::write_file(install_folder_ / ".veldrane.update-5eed5eed5eed5eed", "a killed update");
  // A fresh service sweeps the folder when it starts.
  start_service(server_.url("latest.json"));
  // The sweep runs on a thread of its own, so that the window does not wait for the folder.
  for (int tries = 0; tries < 250 && updater::testing::folder_entries(install_folder_).size() > 1; ++tries) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(updater::testing::folder_entries(install_folder_), std::vector<std::string>{"veldrane"});
}

}  // namespace
}  // namespace veldrane::shell
