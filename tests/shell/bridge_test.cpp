/*
 * Tests Bridge, which reads a page's JSON call message together with the caller's window and page
 * flag, and settles it through a sink. Names with a platform shape must pass the grant table and
 * then be found in the PlatformCommands registry. Every other name goes to the program dispatcher,
 * which runs off the calling thread, one call at a time, in arrival order. Answers are CallSettled
 * events holding ok and raw JSON, and rejections are the error text as a JSON string. Channel
 * references in arguments resolve to senders that post numbered ChannelPost records and an end
 * mark when released. page_script turns each event into the JavaScript run in the page, and
 * bridge_script builds the page's bridge.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "commands/app_state.h"
#include "commands/runtime.h"
#include "grants.h"
#include "recording_sink.h"
#include "shell/bridge.h"
#include "shell/bridge_script.h"

namespace veldrane::shell {
namespace {

using namespace std::chrono_literals;

// The caller shape that every grant admits: window "main" with the second field true.
const Caller kMain{"main", true};

// Builds the message as a page sends it, with id, cmd and args and no page name. args defaults to
// an empty object.
std::string call(std::uint64_t id, std::string_view name, nlohmann::json args = nlohmann::json::object()) {
  return nlohmann::json{{"id", id}, {"cmd", name}, {"args", std::move(args)}}.dump();
}

// A dispatcher that knows the commands "echo" (answers its arguments) and "fail" (rejects).
bool echo_or_fail(CommandCall call) {
  // Returning true means the dispatcher took the call and will respond. Returning false leaves the
  // call unknown, and the bridge answers "Command <name> not found", as
  // RejectionsAreTheErrorTextAsAJsonString shows.
  if (call.name == "echo") {
    call.respond(call.args.dump());
    return true;
  }
  if (call.name == "fail") {
    call.respond(reject("Validation error: Snapshot \"take 1\" not found"));
    return true;
  }
  return false;
}

TEST(Bridge, ProgramCommandsAnswerWithTheirJson) {
  RecordingSink sink;
  Bridge bridge(config::grant_table(), {}, echo_or_fail, sink);
  bridge.handle_message(call(7, "echo", {{"channelIndex", 3}}), kMain);
  const auto settled = sink.settled(7);
  EXPECT_TRUE(settled.ok);
  EXPECT_EQ(settled.json, R"({"channelIndex":3})");
}

TEST(Bridge, RejectionsAreTheErrorTextAsAJsonString) {
  RecordingSink sink;
  Bridge bridge(config::grant_table(), {}, echo_or_fail, sink);
  bridge.handle_message(call(1, "fail"), kMain);
  bridge.handle_message(call(2, "no_such_command"), kMain);
  const auto failed = sink.settled(1);
  EXPECT_FALSE(failed.ok);
  // The text is encoded as a JSON string, so its inner quotes are escaped, and parsing gives back
  // the original text.
  EXPECT_EQ(failed.json, R"("Validation error: Snapshot \"take 1\" not found")");
  EXPECT_EQ(nlohmann::json::parse(failed.json), "Validation error: Snapshot \"take 1\" not found");
  const auto unknown = sink.settled(2);
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.json, R"("Command no_such_command not found")");
}

TEST(Bridge, ArgumentsDefaultToAnEmptyObject) {
  RecordingSink sink;
  Bridge bridge(config::grant_table(), {}, echo_or_fail, sink);
  // With args absent the dispatcher still receives an empty object, which echo answers as "{}".
  bridge.handle_message(R"({"id":3,"cmd":"echo"})", kMain);
  EXPECT_EQ(sink.settled(3).json, "{}");
}

TEST(Bridge, ProgramCommandsRunOffTheCallingThread) {
  RecordingSink sink;
  std::latch release(1);
  std::atomic<std::thread::id> ran_on{};
  Bridge bridge(config::grant_table(), {},
                [&](CommandCall c) {
                  // The body blocks until the test counts the latch down. If handle_message ran it
                  // inline, the test would never reach count_down and would hang.
                  release.wait();
                  ran_on = std::this_thread::get_id();
                  c.respond(std::string("null"));
                  return true;
                },
                sink);
  // The call returns while the body is still waiting: the caller's loop is never held up.
  bridge.handle_message(call(1, "slow"), kMain);
  // Nothing has settled yet, because the body is still held by the latch.
  EXPECT_EQ(sink.size(), 0u);
  release.count_down();
  EXPECT_TRUE(sink.settled(1).ok);
  EXPECT_NE(ran_on.load(), std::this_thread::get_id());
}

TEST(Bridge, SynchronousCommandsRunOneAtATimeInArrivalOrder) {
  RecordingSink sink;
  std::mutex order_mutex;
  std::vector<std::uint64_t> order;
  std::atomic<int> running{0};
  std::atomic<int> most_at_once{0};
  Bridge bridge(config::grant_table(), {},
                [&](CommandCall c) {
                  // running counts bodies in flight. The loop raises most_at_once to the peak
                  // seen; compare_exchange_weak reloads seen on each failure, so it stops once the
                  // stored peak is at least now.
                  const int now = ++running;
                  int seen = most_at_once.load();
                  while (now > seen && !most_at_once.compare_exchange_weak(seen, now)) {
                  }
                  // The pause widens the window in which a second body could overlap if calls were
                  // run in parallel.
                  std::this_thread::sleep_for(1ms);
                  {
                    std::lock_guard<std::mutex> lock(order_mutex);
                    order.push_back(c.args["n"].get<std::uint64_t>());
                  }
                  --running;
                  c.respond(std::string("null"));
                  return true;
                },
                sink);
  constexpr std::uint64_t kCalls = 20;
  // Ids run 1 to 20 while n runs 0 to 19; order records n, so it must read 0 to 19.
  for (std::uint64_t n = 0; n < kCalls; ++n) bridge.handle_message(call(n + 1, "sync", {{"n", n}}), kMain);
  sink.wait_for(kCalls);
  std::vector<std::uint64_t> expected(kCalls);
  for (std::uint64_t n = 0; n < kCalls; ++n) expected[n] = n;
  std::lock_guard<std::mutex> lock(order_mutex);
  EXPECT_EQ(order, expected);
  // A peak of 1 shows no two bodies ever overlapped.
  EXPECT_EQ(most_at_once.load(), 1);
}

TEST(Bridge, PlatformCommandsNeedAGrant) {
  RecordingSink sink;
  std::vector<std::string> handled;
  PlatformCommands platform;
  // One name each for the three cases: granted and registered, registered but not granted, and
  // neither.
  for (auto name : {"app|version", "dialog|confirm", "secret|read"}) {
    // The name is captured by value so each handler records its own command.
    platform.add(name, [&handled, name](const nlohmann::json&, PlatformCommands::Respond respond) {
      handled.push_back(name);
      respond(std::string("\"1.1.1\""));
    });
  }
  bool program_called = false;
  Bridge bridge(config::grant_table(), std::move(platform),
                [&](CommandCall) {
                  program_called = true;
                  return false;
                },
                sink);
  // Calls 1–4 come from the admitted caller, 5 from a non-local main page and 6 from another
  // window.
  bridge.handle_message(call(1, "app|version"), kMain);
  bridge.handle_message(call(2, "dialog|confirm", {{"message", "Sure?"}}), kMain);
  bridge.handle_message(call(3, "secret|read"), kMain);
  bridge.handle_message(call(4, "updater|check"), kMain);
  bridge.handle_message(call(5, "app|version"), Caller{"main", false});
  bridge.handle_message(call(6, "app|version"), Caller{"other", true});

  const auto version = sink.settled(1);
  EXPECT_TRUE(version.ok);
  EXPECT_EQ(version.json, "\"1.1.1\"");
  EXPECT_EQ(sink.settled(2).json, R"("Command dialog|confirm not allowed by ACL")");
  EXPECT_EQ(sink.settled(3).json, R"("Command secret|read not allowed by ACL")");
  // Granted, but not built into this application.
  EXPECT_EQ(sink.settled(4).json, R"("Command updater|check not found")");
  EXPECT_EQ(sink.settled(5).json, R"("Command app|version not allowed by ACL")");
  EXPECT_EQ(sink.settled(6).json, R"("Command app|version not allowed by ACL")");
  // Refused calls never reach their handlers, and platform-shaped names never fall through to the
  // program dispatcher.
  EXPECT_EQ(handled, std::vector<std::string>{"app|version"});
  EXPECT_FALSE(program_called);
}

// Program commands skip the grant table, so any window and either page flag may call them.
TEST(Bridge, ProgramCommandsAreNeverLookedUpInTheGrants) {
  RecordingSink sink;
  Bridge bridge(config::grant_table(), {}, echo_or_fail, sink);
  bridge.handle_message(call(1, "echo"), Caller{"main", false});
  bridge.handle_message(call(2, "echo"), Caller{"elsewhere", true});
  EXPECT_TRUE(sink.settled(1).ok);
  EXPECT_TRUE(sink.settled(2).ok);
}

TEST(Bridge, PlatformHandlerArgumentsAndLaterAnswers) {
  RecordingSink sink;
  PlatformCommands platform;
  PlatformCommands::Respond later;
  nlohmann::json seen;
  // The handler keeps respond and returns without answering, so the call stays open until respond
  // is invoked later.
  platform.add("dialog|ask", [&](const nlohmann::json& args, PlatformCommands::Respond respond) {
    seen = args;
    later = std::move(respond);
  });
  platform.add("dialog|message", [](const nlohmann::json& args, PlatformCommands::Respond) {
    (void)args.at("missing");
  });
  // A thrown value that is not a standard exception still settles, with the text "unknown
  // exception".
  platform.add("dialog|save", [](const nlohmann::json&, PlatformCommands::Respond) { throw 42; });
  Bridge bridge(config::grant_table(), std::move(platform), echo_or_fail, sink);
  bridge.handle_message(call(1, "dialog|ask", {{"message", "Overwrite?"}, {"kind", "warning"}}), kMain);
  EXPECT_EQ(seen, (nlohmann::json{{"message", "Overwrite?"}, {"kind", "warning"}}));
  EXPECT_EQ(sink.size(), 0u);
  later(std::string("true"));
  EXPECT_EQ(sink.settled(1).json, "true");
  // A handler that throws answers with a rejection instead of leaving the call hanging, whatever
  // it throws.
  bridge.handle_message(call(2, "dialog|message", nlohmann::json::object()), kMain);
  EXPECT_FALSE(sink.settled(2).ok);
  bridge.handle_message(call(3, "dialog|save", nlohmann::json::object()), kMain);
  EXPECT_EQ(sink.settled(3).json, R"("unknown exception")");
}

TEST(Bridge, MalformedMessages) {
  RecordingSink sink;
  Bridge bridge(config::grant_table(), {}, echo_or_fail, sink);
  // Without a call id there is nobody to answer.
  for (auto text : {"not json", "[]", R"({"cmd":"echo"})", R"({"id":-1,"cmd":"echo"})", R"({"id":"1","cmd":"echo"})"}) {
    bridge.handle_message(text, kMain);
  }
  // With a valid id, a missing or non-string cmd is answered with a rejection instead.
  bridge.handle_message(R"({"id":1})", kMain);
  bridge.handle_message(R"({"id":2,"cmd":5})", kMain);
  EXPECT_EQ(sink.settled(1).json, R"("invalid bridge message: \"cmd\" must be the command's name")");
  EXPECT_FALSE(sink.settled(2).ok);
  bridge.handle_message(call(3, "echo"), kMain);
  // Waiting for the last call to settle means every earlier message has been handled before the
  // count is taken.
  sink.settled(3);
  // Three events in all: the dropped messages produced nothing.
  EXPECT_EQ(sink.size(), 3u);
}

// A dispatcher that sends three records on the call's channel, lets it go and answers.
bool three_records(CommandCall call) {
  // The argument must be a channel reference object. When resolution fails, the call is rejected
  // with the resolver's text.
  auto channel = call.resolve_channel(call.args["onProgress"]);
  if (!channel) {
    call.respond(reject(channel.error()));
    return true;
  }
  for (int percent : {0, 50, 100}) (*channel)->send(nlohmann::json{{"percent", percent}}.dump());
  // Releasing the handle posts the end mark, so it must happen before respond for the mark to
  // precede the answer.
  channel->reset();
  call.respond(std::string("{\"count\":3}"));
  return true;
}

TEST(Bridge, ChannelRecordsCarrySequenceNumbersAndAnEndMarkBeforeTheAnswer) {
  RecordingSink sink;
  Bridge bridge(config::grant_table(), {}, three_records, sink);
  // Channel id 9. The expected events are three records numbered 0 to 2, an end mark numbered 3,
  // then the answer.
  bridge.handle_message(call(1, "export", {{"onProgress", {{"__veldraneChannel", 9}}}}), kMain);
  const auto events = sink.wait_for(5);
  ASSERT_EQ(events.size(), 5u);
  for (std::uint64_t i = 0; i < 3; ++i) {
    const auto& post = std::get<ChannelPost>(events[i]);
    EXPECT_EQ(post.channel_id, 9u);
    EXPECT_EQ(post.index, i);
    ASSERT_TRUE(post.record_json);
    // percent was sent as 0, 50 and 100, which equals i * 50 for i = 0, 1, 2.
    EXPECT_EQ(nlohmann::json::parse(*post.record_json)["percent"], i * 50);
  }
  const auto& end = std::get<ChannelPost>(events[3]);
  EXPECT_EQ(end.index, 3u);
  EXPECT_FALSE(end.record_json);
  EXPECT_EQ(std::get<CallSettled>(events[4]).json, R"({"count":3})");
}

TEST(Bridge, RecordsSentFromSeveralThreadsKeepGaplessNumbersInPostOrder) {
  RecordingSink sink;
  Bridge bridge(config::grant_table(), {}, echo_or_fail, sink);
  // The resolver works outside any call, so the test can share one channel between threads.
  auto resolved = bridge.channel_resolver()(nlohmann::json{{"__veldraneChannel", 4}});
  ASSERT_TRUE(resolved) << resolved.error();
  auto shared = std::move(*resolved);
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t) {
    senders.emplace_back([&shared] {
      // Four threads times 100 sends give 400 records.
      for (int i = 0; i < 100; ++i) shared->send("{}");
    });
  }
  for (auto& sender : senders) sender.join();
  // The end mark is posted when the last handle is released, after all senders have joined.
  shared.reset();
  const auto events = sink.wait_for(401);
  ASSERT_EQ(events.size(), 401u);
  for (std::uint64_t i = 0; i < events.size(); ++i) {
    // Indices must run 0 to 400 in event order with no gaps, so each number is assigned in the
    // same step that posts its record.
    EXPECT_EQ(std::get<ChannelPost>(events[i]).index, i);
  }
  EXPECT_FALSE(std::get<ChannelPost>(events.back()).record_json);
}

TEST(Bridge, InvalidChannelReferencesGiveTheShellsMessage) {
  RecordingSink sink;
  Bridge bridge(config::grant_table(), {}, echo_or_fail, sink);
  auto resolve = bridge.channel_resolver();
  // Rejected: an empty object, negative, string and fractional ids, non-objects, null, and an
  // extra key. A reference must be an object with exactly that one key holding a non-negative
  // integer.
  for (const auto& reference : {nlohmann::json::object(), nlohmann::json{{"__veldraneChannel", -1}},
                                nlohmann::json{{"__veldraneChannel", "1"}}, nlohmann::json{{"__veldraneChannel", 1.5}},
                                nlohmann::json(5), nlohmann::json(nullptr),
                                nlohmann::json{{"__veldraneChannel", 1}, {"extra", 2}}}) {
    auto channel = resolve(reference);
    ASSERT_FALSE(channel) << reference.dump();
    EXPECT_EQ(channel.error(), R"(invalid channel reference: expected an object {"__veldraneChannel": <channel id>})");
  }
  // Failed resolutions post nothing to the sink.
  EXPECT_EQ(sink.size(), 0u);
}

TEST(PageScript, TheBridgeSaysWhetherTheBuildChecksForUpdates) {
  // The build flag is written into the script literally as the updateChecks property.
  EXPECT_NE(bridge_script(true).find("updateChecks: true,"), std::string::npos);
  EXPECT_NE(bridge_script(false).find("updateChecks: false,"), std::string::npos);
  EXPECT_EQ(bridge_script(false).find('@'), std::string::npos);
}

TEST(PageScript, SettlesCallsAndPassesChannelMessagesOfItsPage) {
  EXPECT_EQ(page_script(CallSettled{4, true, R"({"a":[1,null]})", "p1"}),
            R"(window.__veldrane.__settle("p1",4,true,{"a":[1,null]}))");
  EXPECT_EQ(page_script(CallSettled{5, false, R"("Command x not found")", "p1"}),
            R"(window.__veldrane.__settle("p1",5,false,"Command x not found"))");
  EXPECT_EQ(page_script(ChannelPost{2, 0, std::string(R"({"percent":1})"), "p1"}),
            R"(window.__veldrane.__channel("p1",2,{"index":0,"message":{"percent":1}}))");
  // A record is sent as {"index", "message"} and the end mark as {"index", "end": true}.
  EXPECT_EQ(page_script(ChannelPost{2, 7, std::nullopt, "p1"}),
            R"(window.__veldrane.__channel("p1",2,{"index":7,"end":true}))");
  // The page name comes from the page: it is quoted as a JSON string whatever it holds.
  EXPECT_EQ(page_script(CallSettled{1, true, "null", "\")+alert(1)//"}),
            R"(window.__veldrane.__settle("\")+alert(1)//",1,true,null))");
}

// After a reload the new page numbers its calls and channels from 1 again while the earlier
// page's export still runs: its answer and records carry the earlier page's name.
TEST(Bridge, AnswersAndRecordsCarryTheNameOfTheCallingPage) {
  RecordingSink sink;
  Bridge bridge(
      config::grant_table(), {},
      [](CommandCall c) {
        // The channel handle is local to this body, so it is released when the body returns,
        // posting the end mark.
        auto channel = c.resolve_channel(c.args["onProgress"]);
        // With no channel the body returns false, so the call is answered "not found".
        if (!channel) return false;
        (*channel)->send("{}");
        c.respond(std::string("null"));
        return true;
      },
      sink);
  // Both pages use call id 1 and channel 1; only the page name tells their events apart.
  bridge.handle_message(R"({"id":1,"page":"old","cmd":"export","args":{"onProgress":{"__veldraneChannel":1}}})",
                        kMain);
  // No platform commands are registered, so this granted call is answered "not found".
  bridge.handle_message(R"({"id":1,"page":"new","cmd":"dialog|ask","args":{}})", kMain);
  // Four events: the old page's record, its end mark and its answer, plus the new page's answer.
  const auto events = sink.wait_for(4);
  std::vector<std::string> scripts;
  for (const auto& event : events) scripts.push_back(page_script(event));
  auto has = [&](const std::string& script) { return std::find(scripts.begin(), scripts.end(), script) != scripts.end(); };
  EXPECT_TRUE(has(R"(window.__veldrane.__channel("old",1,{"index":0,"message":{}}))")) << ::testing::PrintToString(scripts);
  EXPECT_TRUE(has(R"(window.__veldrane.__settle("old",1,true,null))")) << ::testing::PrintToString(scripts);
  EXPECT_TRUE(has(R"(window.__veldrane.__settle("new",1,false,"Command dialog|ask not found"))"))
      << ::testing::PrintToString(scripts);
}

// A name or argument cut inside an emoji holds an unpaired UTF-16 surrogate, which JSON.stringify
// writes as an escape that no JSON reader takes. The call still settles, and says why.
TEST(Bridge, AMessageThatCannotBeReadStillSettlesItsCall) {
  RecordingSink sink;
  Bridge bridge(config::grant_table(), {}, echo_or_fail, sink);
  bridge.handle_message(R"({"id":9,"page":"p","cmd":"echo\ud83d","args":{}})", kMain);
  bridge.handle_message(R"({"id":10,"page":"p","cmd":"echo","args":{"name":"Kick \ud83d"}})", kMain);
  for (std::uint64_t id : {9, 10}) {
    const auto settled = sink.settled(id);
    EXPECT_FALSE(settled.ok);
    EXPECT_EQ(settled.page, "p");
    // After the fixed prefix, the message carries the reader's own explanation in parentheses.
    EXPECT_TRUE(nlohmann::json::parse(settled.json).get<std::string>().starts_with(
        "invalid bridge message: the message could not be read ("))
        << settled.json;
  }
}

// The bridge in front of the application's own dispatcher.
TEST(BridgeWithDispatcher, AnswersProgramCommandsAndRejectsUnknownOnes) {
  RecordingSink sink;
  AppState state;
  // The bridge lives in an inner scope, so it is destroyed before runtime.wait_idle is called.
  Runtime runtime(1, 1);
  {
    Bridge bridge(config::grant_table(), {},
                  [&](CommandCall c) { return invoke_handler(state, runtime, std::move(c)); }, sink);
    bridge.handle_message(call(1, "get_session_info"), kMain);
    bridge.handle_message(call(2, "load_session", nlohmann::json::object()), kMain);
    bridge.handle_message(call(3, "get_session_infos"), kMain);
    const auto info = sink.settled(1);
    EXPECT_TRUE(info.ok);
    // A fresh AppState answers get_session_info with null.
    EXPECT_EQ(info.json, "null");
    EXPECT_EQ(nlohmann::json::parse(sink.settled(2).json),
              "invalid args `sd1Path` for command `load_session`: command load_session missing required key sd1Path");
    EXPECT_EQ(sink.settled(3).json, R"("Command get_session_infos not found")");
  }
  runtime.wait_idle();
}

}  // namespace
}  // namespace veldrane::shell
