/*
 * Tests invoke_handler, which looks a call's name up in a command table and runs the body either
 * on the calling thread (RunKind::Sync) or on a Runtime worker (RunKind::Task), answering through
 * the call's respond callback. Answers records each delivery with a label and the thread that gave
 * it, so tests can check both the text and where it came from. test_table holds bodies that
 * succeed, reject bad arguments, return a failed result or throw, which exposes how each outcome
 * becomes a rejection text. Task answers arrive later, so those tests call runtime.wait_idle()
 * before reading them. The last two tests check Runtime on its own.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "test_printers.h"
#include "commands/app_state.h"
#include "commands/command_table.h"
#include "commands/runtime.h"

namespace veldrane {
namespace {

// Collects answers from whichever thread gives them.
class Answers {
 public:
  // The callback captures this, so the Answers object must outlive every task that may still
  // answer; that is why the tests call wait_idle before it goes out of scope.
  std::function<void(CommandAnswer)> respond_for(std::string label) {
    return [this, label](CommandAnswer answer) {
      // Task answers come from worker threads, possibly several at once, so every append is taken
      // under the mutex.
      std::lock_guard<std::mutex> lock(mutex_);
      answers_.emplace_back(label, std::move(answer), std::this_thread::get_id());
    };
  }
  struct Entry {
    Entry(std::string l, CommandAnswer a, std::thread::id t) : label(std::move(l)), answer(std::move(a)), thread(t) {}
    std::string label;
    CommandAnswer answer;
    std::thread::id thread;
  };
  // Gives a copy made under the lock, so callers can sort or read it without holding the mutex
  // while workers may still append.
  std::vector<Entry> taken() {
    std::lock_guard<std::mutex> lock(mutex_);
    return answers_;
  }

 private:
  std::mutex mutex_;
  std::vector<Entry> answers_;
};

// Built once as a function-local static and handed by reference to every invoke_handler call in
// these tests; each entry is a name, a run kind and a body.
const std::vector<CommandEntry>& test_table() {
  static const std::vector<CommandEntry> table = {
      {"echo", RunKind::Sync,
       [](CommandContext& ctx) -> CommandAnswer {
         auto value = ctx.args.index("value");
         // The error from args.index already carries the whole text, e.g. "invalid args `value`
         // for command `echo`: invalid type: floating point `1.5`, expected usize", so it is
         // passed on unchanged.
         if (!value) return reject(value.error());
         return std::to_string(*value);
       }},
      {"throws", RunKind::Sync, [](CommandContext&) -> CommandAnswer { throw std::runtime_error("boom"); }},
      {"throws_other", RunKind::Sync, [](CommandContext&) -> CommandAnswer { throw 42; }},
      {"fails", RunKind::Sync,
       [](CommandContext&) -> CommandAnswer { return answer_null(VoidResult(fail(AppError::export_error("no")))); }},
      {"task_echo", RunKind::Task,
       [](CommandContext& ctx) -> CommandAnswer {
         auto value = ctx.args.index("value");
         if (!value) return reject(value.error());
         // run_blocking runs the job and hands its result back to the task body, so {"value":21}
         // is doubled to 42.
         const auto doubled = ctx.runtime.run_blocking([v = *value] { return v * 2; });
         return std::to_string(doubled);
       }},
      {"task_throws", RunKind::Task, [](CommandContext&) -> CommandAnswer { throw std::logic_error("bad"); }},
  };
  return table;
}

// nlohmann::json::parse throws on malformed text; every args text in these tests is valid JSON.
CommandCall make_call(std::string name, const char* args, std::function<void(CommandAnswer)> respond) {
  CommandCall call;
  call.name = std::move(name);
  call.args = nlohmann::json::parse(args);
  call.respond = std::move(respond);
  return call;
}

// Sync answers are given before invoke_handler returns, so taken is complete and in call order
// with no wait_idle.
TEST(Dispatcher, SyncCommandsAnswerOnTheCallingThreadBeforeReturning) {
  AppState state;
  Runtime runtime(2, 2);
  Answers answers;
  struct Case {
    const char* name;
    const char* args;
    CommandAnswer expected;
  };
  // These cases show the mapping: a std::exception becomes "Command <name> failed: <what>", any
  // other thrown value "unknown exception", a failed result its error's text, and a decode failure
  // the "invalid args" text.
  const Case cases[] = {
      {"echo", R"({"value":5})", std::string("5")},
      {"echo", R"({"value":1.5})",
       reject("invalid args `value` for command `echo`: invalid type: floating point `1.5`, expected usize")},
      {"echo", R"({})", reject("invalid args `value` for command `echo`: command echo missing required key value")},
      {"fails", R"({})", reject("Export error: no")},
      {"throws", R"({})", reject("Command throws failed: boom")},
      {"throws_other", R"({})", reject("Command throws_other failed: unknown exception")},
  };
  for (const auto& c : cases) {
    // invoke_handler gives true whenever the name is found, even when the answer is a rejection.
    EXPECT_TRUE(invoke_handler(state, runtime, make_call(c.name, c.args, answers.respond_for(c.name)), test_table()));
  }
  const auto taken = answers.taken();
  ASSERT_EQ(taken.size(), std::size(cases));
  for (std::size_t i = 0; i < taken.size(); ++i) {
    EXPECT_EQ(taken[i].label, cases[i].name);
    EXPECT_EQ(taken[i].answer, cases[i].expected) << cases[i].name << " " << cases[i].args;
    // The same thread id shows that the body and the answer both ran on the caller's thread.
    EXPECT_EQ(taken[i].thread, std::this_thread::get_id());
  }
}

TEST(Dispatcher, UnknownNamesAreReportedWithoutAnAnswer) {
  AppState state;
  Runtime runtime(1, 1);
  Answers answers;
  // The match is exact: a shorter name, a trailing space, other case and the empty name all miss,
  // and respond is never called for them.
  for (const char* name : {"ech", "echo ", "Echo", ""}) {
    EXPECT_FALSE(invoke_handler(state, runtime, make_call(name, "{}", answers.respond_for(name)), test_table()));
  }
  EXPECT_TRUE(answers.taken().empty());
  // command_not_found_text gives the rejection a caller sends itself when invoke_handler returns
  // false.
  EXPECT_EQ(command_not_found_text("nope"), "Command nope not found");
}

TEST(Dispatcher, TaskCommandsDecodeAndAnswerOnAWorker) {
  AppState state;
  Runtime runtime(2, 2);
  Answers answers;
  EXPECT_TRUE(invoke_handler(state, runtime, make_call("task_echo", R"({"value":21})", answers.respond_for("ok")),
                             test_table()));
  EXPECT_TRUE(invoke_handler(state, runtime, make_call("task_echo", R"({"value":-1})", answers.respond_for("bad")),
                             test_table()));
  EXPECT_TRUE(
      invoke_handler(state, runtime, make_call("task_throws", R"({})", answers.respond_for("throws")), test_table()));
  // Task answers come from workers after invoke_handler has returned, so all three are waited for
  // before reading.
  runtime.wait_idle();
  auto taken = answers.taken();
  ASSERT_EQ(taken.size(), 3u);
  // Workers answer in no fixed order; sorting by label puts "bad", "ok" and "throws" at indexes 0,
  // 1 and 2.
  std::sort(taken.begin(), taken.end(), [](const auto& a, const auto& b) { return a.label < b.label; });
  // A negative value is refused while the arguments are decoded on the worker, just as a sync
  // command would refuse it.
  EXPECT_EQ(taken[0].answer,
            reject("invalid args `value` for command `task_echo`: invalid value: integer `-1`, expected usize"));
  EXPECT_EQ(taken[1].answer, std::string("42"));
  EXPECT_EQ(taken[2].answer, reject("Command task_throws failed: bad"));
  for (const auto& entry : taken) EXPECT_NE(entry.thread, std::this_thread::get_id());
}

// A respond callback that throws must not take down the caller or a worker: the test only passes
// if both calls return and the process survives to wait_idle.
TEST(Dispatcher, AnAnswerThatCannotBeDeliveredDoesNotEscape) {
  AppState state;
  Runtime runtime(1, 1);
  std::atomic<int> attempts{0};
  const auto throwing = [&attempts](CommandAnswer) {
    ++attempts;
    throw std::runtime_error("transport gone");
  };
  EXPECT_TRUE(invoke_handler(state, runtime, make_call("echo", R"({"value":1})", throwing), test_table()));
  EXPECT_TRUE(invoke_handler(state, runtime, make_call("task_echo", R"({"value":1})", throwing), test_table()));
  runtime.wait_idle();
  // Two attempts show that the sync call and the task each tried to deliver once, and neither
  // retried after the throw.
  EXPECT_EQ(attempts.load(), 2);
}

// 100 sync bodies and 100 tasks all change one counter through lock_session; a total of exactly
// 200 shows that no update was lost.
TEST(Dispatcher, ConcurrentTasksAndSyncCommandsShareTheState) {
  // Tasks and sync bodies all increment a counter kept in the session part.
  static const std::vector<CommandEntry> table = {
      {"bump", RunKind::Sync,
       [](CommandContext& ctx) -> CommandAnswer {
         // lock_session gives an expected holding a guard over an optional session, or an error
         // when the lock cannot be taken.
         auto session = ctx.state.lock_session();
         if (!session) return reject(session.error().full_text());
         // A fresh AppState holds no session, so whichever body runs first creates a default one.
         if (!**session) (*session)->emplace();
         (**session)->sd1_total_frames += 1;
         return std::string("null");
       }},
      {"bump_task", RunKind::Task,
       [](CommandContext& ctx) -> CommandAnswer {
         // The step comes from run_blocking, so the task waits on the blocking pool before it
         // takes the session lock.
         const auto step = ctx.runtime.run_blocking([] { return std::uint64_t{1}; });
         auto session = ctx.state.lock_session();
         if (!session) return reject(session.error().full_text());
         if (!**session) (*session)->emplace();
         (**session)->sd1_total_frames += step;
         return std::string("null");
       }},
  };
  AppState state;
  Runtime runtime(4, 2);
  std::atomic<int> answered{0};
  const auto count = [&answered](CommandAnswer answer) {
    // Only answers that hold a value are counted, so a rejection would leave the total under 200.
    if (answer) ++answered;
  };
  // Odd i runs the sync "bump" and even i the "bump_task", 100 of each.
  for (int i = 0; i < 200; ++i) {
    invoke_handler(state, runtime, make_call(i % 2 ? "bump" : "bump_task", "{}", count), table);
  }
  runtime.wait_idle();
  EXPECT_EQ(answered.load(), 200);
  // 100 increments of 1 from each kind give 200.
  EXPECT_EQ((**state.lock_session())->sd1_total_frames, 200u);
}

// The outer task spawns the inner one before it finishes; wait_idle must wait for both, so done
// reaches 2.
TEST(Runtime, WaitIdleCoversTasksSpawnedByTasks) {
  Runtime runtime(2, 1);
  std::atomic<int> done{0};
  runtime.spawn([&] {
    runtime.spawn([&] { ++done; });
    ++done;
  });
  runtime.wait_idle();
  EXPECT_EQ(done.load(), 2);
}

TEST(Runtime, BlockingJobsPassOnTheirExceptions) {
  Runtime runtime(1, 1);
  // The job's exception is rethrown to the caller of run_blocking, and the next line shows the
  // runtime still works afterwards.
  EXPECT_THROW(runtime.run_blocking([]() -> int { throw std::runtime_error("job"); }), std::runtime_error);
  EXPECT_EQ(runtime.run_blocking([] { return 3; }), 3);
}

}  // namespace
}  // namespace veldrane
