/*
 * Tests the line-based command harness in two ways: in the same process, by feeding JSON lines to
 * a CommandHarness and gathering its output through a mutex-guarded sink, and as the built
 * executable, driven through files or pipes. The in-process tests use a table that adds a "count"
 * task to command_table(). That task sends three progress records, so the order of progress lines
 * and answers can be checked. The process tests cover loading a session end to end, malformed
 * input, exit codes, exports killed part way through, and Windows path handling. Each run builds a
 * fresh harness, and the tests rely on finish() having delivered every answer before the lines are
 * taken.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>

#include "test_printers.h"
#include "bridge.h"
#include "child_process.h"
#include "platform/cache_dir.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/temporary_file.h"
#include "session_fixture.h"
#include "system_text.h"

namespace veldrane::bridge {
namespace {

// Output lines of a harness, gathered from any thread.
class Lines {
 public:
  // The returned callable captures this, so a Lines object must outlive any harness holding its
  // sink. The lock lets harness threads append concurrently, and every line is reported as
  // accepted by returning true.
  CommandHarness::Sink sink() {
    return [this](std::string_view line) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.emplace_back(line);
      return true;
    };
  }
  // Moves the gathered lines out and leaves the store empty, so each run of the fixture returns
  // only its own output.
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(lines_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// A task that reports progress three times and a sync command, beside the real table.
const std::vector<CommandEntry>& harness_table() {
  // Built once, on first use, by an immediately invoked lambda. It copies the real table and
  // appends "count", so real commands and the test task share one lookup.
  static const std::vector<CommandEntry> table = [] {
    std::vector<CommandEntry> all = command_table();
    all.push_back({"count", RunKind::Task, [](CommandContext& ctx) -> CommandAnswer {
                     // A value that is not a channel reference fails here, and its text becomes
                     // the answer, as the id 5 case checks with the integer 5.
                     auto channel = ctx.args.progress_channel("onProgress");
                     if (!channel) return reject(channel.error());
                     for (int n = 0; n < 3; ++n) {
                       // Each send goes through ctx.runtime.run_blocking. A failed send ends the
                       // task with a rejection instead of the count.
                       const bool sent = ctx.runtime.run_blocking(
                           [&] { return (*channel)->send("{\"n\":" + std::to_string(n) + "}"); });
                       if (!sent) return reject("send failed");
                     }
                     // Returned as text, yet the ordering test reads the answer back as the number
                     // 3 ("ok 3"). The string is therefore placed into the answer as raw JSON, not
                     // quoted.
                     return std::string("3");
                   }});
    return all;
  }();
  return table;
}

class HarnessLines : public ::testing::Test {
 protected:
  // A new harness is made per call, but over the fixture's state_ and runtime_, so session state
  // carries over between runs within one test while output does not.
  std::vector<std::string> run(const std::vector<std::string>& input) {
    CommandHarness harness(state_, runtime_, lines_.sink(), harness_table());
    for (const auto& line : input) harness.handle_line(line);
    harness.finish();
    return lines_.take();
  }

  AppState state_;
  Runtime runtime_{3, 2};
  Lines lines_;
};

TEST_F(HarnessLines, AnswersEachCallWithItsId) {
  struct Case {
    std::string line;
    std::string output;
  };
  // One line in, exactly one line out. Ids of any JSON kind come back verbatim, keys may come in
  // any order, and a trailing \r is tolerated. When "id" appears twice the last one wins: 7.0 then
  // -0.0 answers -0.0, and 2.5 then 9 answers 9. A missing id, or a cmd that is not text, gives a
  // null id.
  const Case cases[] = {
      {R"({"id":1,"cmd":"get_session_info","args":{}})", R"({"id":1,"ok":null})"},
      {R"({"id":"x","cmd":"get_session_info"})", R"({"id":"x","ok":null})"},
      {"{\"id\":{\"a\":[1,2.5]},\"cmd\":\"get_session_info\",\"args\":7}\r", R"({"id":{"a":[1,2.5]},"ok":null})"},
      {R"({"args":{},"cmd":"nope","id":2})", R"({"id":2,"err":"Command nope not found"})"},
      {R"({"id":3,"cmd":"update_track_config","args":{"tracks":[]}})",
       R"({"id":3,"err":"Validation error: No session loaded"})"},
      {R"({"id":4,"cmd":"load_session","args":{"sd1Path":"a\"b"}})",
       // Windows allows no '"' in a name; elsewhere the name is merely missing.
       R"j({"id":4,"err":"Validation error: Cannot resolve path 'a\"b': )j" +
           (system_text::on_windows() ? system_text::windows_code(123) : system_text::missing()) + R"("})"},
      {R"({"id":5,"cmd":"count","args":{"onProgress":5}})",
       R"({"id":5,"err":"invalid args `onProgress` for command `count`: invalid channel reference: integer `5`, expected the string \"channel\""})"},
      // Ids come back exactly as sent, numbers that a 64-bit integer or a double cannot hold included.
      {R"({"id":123456789012345678901234567890,"cmd":"get_session_info"})",
       R"({"id":123456789012345678901234567890,"ok":null})"},
      {R"({"id":18446744073709551616,"cmd":"get_session_info"})", R"({"id":18446744073709551616,"ok":null})"},
      {R"({"id":1.50,"cmd":"get_session_info"})", R"({"id":1.50,"ok":null})"},
      {R"({"id":7.0,"args":{"id":2.5},"cmd":"get_session_info","id":-0.0})", R"({"id":-0.0,"ok":null})"},
      {R"({"id":2.5,"cmd":"get_session_info","id":9})", R"({"id":9,"ok":null})"},
      {R"([1,2])", R"({"id":null,"err":"expected an object {\"id\": any, \"cmd\": text, \"args\": any}"})"},
      {R"({"cmd":"get_session_info"})", R"({"id":null,"err":"expected an object {\"id\": any, \"cmd\": text, \"args\": any}"})"},
      {R"({"id":1,"cmd":7})", R"({"id":null,"err":"expected an object {\"id\": any, \"cmd\": text, \"args\": any}"})"},
      {std::string(300, '[') + std::string(300, ']'), R"({"id":null,"err":"JSON nesting deeper than 256 levels"})"},
  };
  // The size check of one also proves that get_session_info and rejected calls emit no progress
  // lines.
  for (const auto& c : cases) {
    const auto output = run({c.line});
    ASSERT_EQ(output.size(), 1u) << c.line;
    EXPECT_EQ(output[0], c.output) << c.line;
  }
}

// Each hostile line must yield exactly one error with a null id. This holds even where an id could
// have been read before the failure, such as the trailing text after a complete object.
TEST_F(HarnessLines, SurvivesHostileLines) {
  const std::vector<std::string> hostile = {
      "",
      "not json",
      "{\"id\":1,",
      std::string(100000, '['),
      std::string(100000, '{'),
      "{\"id\":" + std::string(100000, '[') + "}",
      R"({"id":1e400,"cmd":"get_session_info"})",
      R"({"id":1,"cmd":"load_session","args":{"sd1Path":-1e400}})",
      "{\"id\":\"\xff\xfe\",\"cmd\":\"get_session_info\"}",
      "{\"id\":1,\"cmd\":\"get_session_info\"} trailing",
      std::string("\0", 1),
  };
  for (const auto& line : hostile) {
    const auto output = run({line});
    ASSERT_EQ(output.size(), 1u);
    // Parsing proves the harness escapes its output into valid JSON even when the input held bytes
    // 0xff 0xfe.
    const auto parsed = nlohmann::json::parse(output[0]);  // always valid JSON, invalid UTF-8 replaced
    EXPECT_TRUE(parsed["id"].is_null());
    EXPECT_TRUE(parsed["err"].is_string());
  }
  // Numbers beyond every integer type and nesting within the limit reach the command.
  const auto output = run({R"({"id":18446744073709551616,"cmd":"load_session","args":{"sd1Path":1e20}})",
                           R"({"id":[[[[[[[[[[0]]]]]]]]]],"cmd":"nope"})"});
  ASSERT_EQ(output.size(), 2u);
  // An id of 2^64 is echoed unchanged, while the float 1e20 reaches the command and is reported by
  // its decoder as 100000000000000000000.0.
  EXPECT_EQ(output[0],
            R"({"id":18446744073709551616,"err":"invalid args `sd1Path` for command `load_session`: invalid type: floating point `100000000000000000000.0`, expected a string"})");
  EXPECT_EQ(output[1], R"({"id":[[[[[[[[[[0]]]]]]]]]],"err":"Command nope not found"})");
}

// Forty calls: every fourth is get_session_info and the rest are count. Tasks may interleave
// across ids, so lines are grouped by id and only the order within each id is checked. For
// example, id 1 must show n=0, n=1, n=2, then ok 3, while id 0 shows just ok null.
TEST_F(HarnessLines, ProgressLinesPrecedeTheAnswerInSendOrder) {
  std::vector<std::string> input;
  for (int id = 0; id < 40; ++id) {
    input.push_back(id % 4 == 0 ? R"({"id":)" + std::to_string(id) + R"(,"cmd":"get_session_info","args":{}})"
                                : R"({"id":)" + std::to_string(id) + R"(,"cmd":"count","args":{"onProgress":"channel"}})");
  }
  const auto output = run(input);
  std::map<int, std::vector<std::string>> by_id;
  for (const auto& line : output) {
    const auto parsed = nlohmann::json::parse(line);
    const int id = parsed["id"].get<int>();
    if (parsed.contains("progress")) {
      by_id[id].push_back(parsed["progress"].dump());
    } else {
      by_id[id].push_back(parsed.contains("ok") ? "ok " + parsed["ok"].dump() : "err");
    }
  }
  // Forty keys prove that every call produced at least one line carrying its numeric id.
  ASSERT_EQ(by_id.size(), 40u);
  for (const auto& [id, lines] : by_id) {
    const std::vector<std::string> expected =
        id % 4 == 0 ? std::vector<std::string>{"ok null"}
                    : std::vector<std::string>{R"({"n":0})", R"({"n":1})", R"({"n":2})", "ok 3"};
    EXPECT_EQ(lines, expected) << id;
  }
}

// The executable itself, fed through a file as its standard input.
class HarnessProcess : public ::testing::Test {
 protected:
  // The input is written in binary so newlines are not translated. The temporary ofstream is
  // flushed and closed at the end of its statement, before the process starts. A missing status
  // from run_process becomes an exit code of -1.
  std::vector<std::string> run(const std::string& input, int* exit_code) {
    const auto in = dir_ / "in.jsonl";
    const auto out = dir_ / "out.jsonl";
    std::ofstream(in, std::ios::binary) << input;
    ProcessRun run;
    run.program = VELDRANE_BRIDGE_PATH;
    run.stdin_file = in;
    run.stdout_file = out;
    run.stderr_file = dir_ / "err.txt";
    const auto status = run_process(run);
    *exit_code = status ? *status : -1;
    std::ifstream output(out);
    std::vector<std::string> lines;
    for (std::string line; std::getline(output, line);) lines.push_back(line);
    return lines;
  }

  fixture::TempDir dir_;
};

TEST_F(HarnessProcess, RunsSessionCommandsEndToEnd) {
  fixture::WavOptions options;
  options.channels = 4;
  options.frames_per_file = {480};
  fixture::write_session(dir_ / "SD1", options);
  const nlohmann::json load = {{"id", "load"}, {"cmd", "load_session"}, {"args", {{"sd1Path", (dir_ / "SD1").string()}}}};
  // Seven input lines, including garbage and 200000 brackets, give seven answers. The last call
  // has no trailing newline and is still answered.
  const std::string input = std::string(R"({"id":1,"cmd":"get_session_info","args":{}})") + "\n" + load.dump() +
                            "\n" + "garbage\n" +
                            R"({"id":2,"cmd":"update_track_config","args":{"tracks":[{"index":1,"name":"Bass","mode":"Mono","enabled":false}]}})" +
                            "\n" + R"({"id":3,"cmd":"get_session_info","args":{}})" + "\n" +
                            std::string(200000, '[') + "\n" + R"({"id":4,"cmd":"nope","args":{}})";
  int exit_code = -1;
  const auto lines = run(input, &exit_code);
  EXPECT_EQ(exit_code, 0);
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], R"({"id":1,"ok":null})");
  const auto loaded = nlohmann::ordered_json::parse(lines[1]);
  EXPECT_EQ(loaded["id"], "load");
  // ordered_json keeps the emitted key order, so this checks that sd1_folder is the first field of
  // the load answer.
  EXPECT_EQ(loaded["ok"].begin().key(), "sd1_folder");
  EXPECT_EQ(loaded["ok"]["total_channels"], 4);
  EXPECT_EQ(lines[2].rfind(R"({"id":null,"err":")", 0), 0u);
  // The track update persists in the harness's state. The next get_session_info shows track 1
  // renamed to Bass, while track 0 keeps its default name "Ch 1".
  EXPECT_EQ(lines[3], R"({"id":2,"ok":null})");
  const auto info = nlohmann::json::parse(lines[4]);
  EXPECT_EQ(info["ok"]["tracks"][1].dump(), R"({"enabled":false,"index":1,"mode":"Mono","name":"Bass"})");
  EXPECT_EQ(info["ok"]["tracks"][0]["name"], "Ch 1");
  EXPECT_EQ(lines[5], R"({"id":null,"err":"JSON nesting deeper than 256 levels"})");
  EXPECT_EQ(lines[6], R"({"id":4,"err":"Command nope not found"})");
}

// With empty standard input the executable writes nothing and exits with 0.
TEST_F(HarnessProcess, EmptyInputEndsCleanly) {
  int exit_code = -1;
  EXPECT_TRUE(run("", &exit_code).empty());
  EXPECT_EQ(exit_code, 0);
}

// The harness killed at several points of an export: every final name holds either the file that
// was there before or a complete new one, never a part of one, and the next export into the
// folder removes what the killed one left.
class HarnessKilledDuringExport : public ::testing::Test {
 protected:
  // An ASSERT inside a void helper returns only from that helper, so callers wrap the helpers in
  // ASSERT_NO_FATAL_FAILURE.
  static void send(ChildOnPipes& harness, const nlohmann::json& call) {
    ASSERT_TRUE(harness.write(call.dump() + "\n"));
  }

  // Loads the session, names four tracks and starts an export into `out`; reads the output until
  // `progress_lines` progress records have come (or the answer), then kills the harness when
  // `kill` is set.
  void export_into(const std::filesystem::path& out, int progress_lines, bool kill) {
    auto harness = ChildOnPipes::start(VELDRANE_BRIDGE_PATH);
    ASSERT_TRUE(harness.has_value());
    send(*harness, {{"id", 1}, {"cmd", "load_session"}, {"args", {{"sd1Path", (dir_ / "SD1").string()}}}});
    nlohmann::json tracks = nlohmann::json::array();
    for (int i = 0; i < 4; ++i) {
      tracks.push_back({{"index", i}, {"name", kNames[i]}, {"mode", "Mono"}, {"enabled", true}});
    }
    send(*harness, {{"id", 2}, {"cmd", "update_track_config"}, {"args", {{"tracks", tracks}}}});
    send(*harness, {{"id", 3},
                    {"cmd", "export_tracks"},
                    {"args", {{"outputDir", out.string()}, {"outputFormat", "int32"}, {"onProgress", "channel"}}}});
    int seen = 0;
    for (auto line = harness->read_line(); line; line = harness->read_line()) {
      // When kill is false the first condition never breaks, so the loop runs until id 3 answers
      // or the output ends. With kill set, it stops once progress_lines progress records have been
      // seen.
      if (line->find("\"progress\"") != std::string::npos && ++seen >= progress_lines && kill) break;
      if (line->rfind("{\"id\":3,\"ok\"", 0) == 0 || line->rfind("{\"id\":3,\"err\"", 0) == 0) break;
    }
    // Closing the input lets a surviving harness see end of input, and wait reaps the child in
    // both cases.
    if (kill) harness->kill();
    harness->close_input();
    harness->wait();
  }

  static std::string contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as an empty string, so a missing final name fails both
    // comparisons below.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  static constexpr const char* kNames[] = {"Kick", "Snare", "Bass", "Vox"};
  fixture::TempDir dir_;
};

TEST_F(HarnessKilledDuringExport, EveryFinalNameHoldsTheOldFileOrACompleteNewOne) {
  fixture::WavOptions options;
  options.channels = 4;
  // Two files of 400000 frames make 800000 frames per channel. As mono int32 that is 3,200,000
  // bytes of samples per track, hence the bound of more than 3,000,000 bytes.
  options.frames_per_file = {400000, 400000};
  fixture::write_session(dir_ / "SD1", options);
  std::filesystem::create_directory(dir_ / "reference");
  ASSERT_NO_FATAL_FAILURE(export_into(dir_ / "reference", 0, false));
  for (const char* name : kNames) {
    ASSERT_GT(std::filesystem::file_size(dir_ / "reference" / (std::string(name) + ".wav")), 3'000'000u);
  }

  // Each kill point gets a fresh folder already holding "old take" under every final name, so a
  // file changed in part would match neither the old contents nor the reference.
  for (int kill_after : {1, 10, 50, 95}) {
    const auto out = dir_ / ("killed-" + std::to_string(kill_after));
    std::filesystem::create_directory(out);
    for (const char* name : kNames) std::ofstream(out / (std::string(name) + ".wav")) << "old take";
    ASSERT_NO_FATAL_FAILURE(export_into(out, kill_after, true));
    for (const char* name : kNames) {
      const std::string file = std::string(name) + ".wav";
      const std::string now = contents(out / file);
      EXPECT_TRUE(now == "old take" || now == contents(dir_ / "reference" / file))
          << file << " after " << kill_after << " progress records: " << now.size() << " bytes";
    }
    // Windows deletes the temporary files of a process that ends before moving them to their
    // names; POSIX systems have no such means and keep them under their hidden names. A kill
    // between a file's release from deletion and its rename can leave that one file, complete.
    // Nothing else is left: no file of the user's is ever under a hidden name.
    if (system_text::on_windows()) {
      std::vector<std::string> temporaries;
      for (const auto& entry : std::filesystem::directory_iterator(out)) {
        const std::string name = entry.path().filename().string();
        // A name whose stem, once the four characters of ".wav" are dropped, is a track name is a
        // final file. Any other entry is counted as a leftover temporary.
        if (std::find(std::begin(kNames), std::end(kNames), name.substr(0, name.size() - 4)) != std::end(kNames)) continue;
        temporaries.push_back(name);
        EXPECT_TRUE(kPartPattern.matches(name)) << name << " after " << kill_after << " progress records";
        const std::string left = contents(entry.path());
        // A leftover must equal one complete reference export, never a partial file.
        EXPECT_TRUE(std::any_of(std::begin(kNames), std::end(kNames), [&](const char* track) {
          return left == contents(dir_ / "reference" / (std::string(track) + ".wav"));
        })) << name << " after " << kill_after << " progress records: " << left.size() << " bytes";
      }
      // At most one leftover is allowed, matching the single file that may sit between its release
      // from deletion and its rename.
      EXPECT_LE(temporaries.size(), 1u) << "after " << kill_after << " progress records";
    }
    // The next export into the folder removes whatever the killed one left.
    ASSERT_NO_FATAL_FAILURE(export_into(out, 0, false));
    std::vector<std::string> left;
    // Sorting makes the comparison independent of directory iteration order, and exactly the four
    // final names may remain.
    for (const auto& entry : std::filesystem::directory_iterator(out)) left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"Bass.wav", "Kick.wav", "Snare.wav", "Vox.wav"}))
        << "after " << kill_after << " progress records";
  }
}

// Windows: sessions beyond the classic 260-character limit, names as stored in the extended-length
// form, the system folders refused in any letter case, the peak cache under the local application
// data folder.
TEST_F(HarnessProcess, WindowsPathsThroughTheHarness) {
  // The rest of the test depends on Windows path syntax, so it is skipped elsewhere.
  if (native_path_syntax() != PathSyntax::Windows) GTEST_SKIP() << "Windows only";
  std::filesystem::path deep = resolve_path(dir_.path()).value();
  // Appends 50-character segments of 'a', then 'b', and so on until the native path reaches 300
  // characters, past the classic limit.
  for (char c = 'a'; deep.native().size() < 300; ++c) deep /= std::string(50, c);
  fixture::WavOptions options;
  options.channels = 2;
  options.frames_per_file = {480};
  fixture::write_session(deep / "SD1", options);
  const std::string plain = path_display(deep).substr(4) + "\\sd1";  // no "\\?\", another letter case
  ASSERT_GT(plain.size(), 260u);
  const auto call = [](int id, const char* cmd, const nlohmann::json& args) {
    return nlohmann::json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump() + "\n";
  };
  const std::string input = call(1, "load_session", {{"sd1Path", plain}}) +
                            call(2, "load_session", {{"sd1Path", "c:\\windows\\system32"}}) +
                            call(3, "load_session", {{"sd1Path", "C:/PROGRAMDATA"}}) +
                            call(4, "ensure_peak_cache_for_channel", {{"channelIndex", 1}, {"onProgress", "channel"}});
  int exit_code = -1;
  const auto lines = run(input, &exit_code);
  EXPECT_EQ(exit_code, 0);
  std::map<int, nlohmann::json> answers;
  for (const auto& line : lines) {
    auto parsed = nlohmann::json::parse(line);
    // Progress lines from call 4 are skipped, and the answers are keyed by their numeric ids.
    if (!parsed.contains("progress")) answers[parsed["id"].get<int>()] = parsed;
  }
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_EQ(answers[1]["ok"]["sd1_folder"], path_display(deep / "SD1"));
  EXPECT_EQ(answers[2]["err"], "Validation error: Access to system directory C:\\Windows is forbidden");
  EXPECT_EQ(answers[3]["err"], "Validation error: Access to system directory C:\\ProgramData is forbidden");
  EXPECT_TRUE(answers[4]["ok"].is_null()) << answers[4].dump();
  const auto cache = user_cache_dir();
  ASSERT_TRUE(cache.has_value());
  EXPECT_EQ(cache->filename(), "Local");
  bool found = false;
  // Searches the cache tree for the peak file of channel index 1, named ch001.pkcf.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(*cache / "com.veldrane.app" / "peaks")) {
    found = found || entry.path().filename() == "ch001.pkcf";
  }
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace veldrane::bridge
