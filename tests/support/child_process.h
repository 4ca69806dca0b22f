#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace veldrane {

// A program running beside a test, its standard input and output on pipes to the test and its
// standard error the test's own. The object owns the program: one still running when the object
// goes is killed and waited for, so a test that fails half-way leaves no process behind.
class ChildOnPipes {
 public:
  // Starts `program` without arguments; nothing when it cannot be started.
  static std::optional<ChildOnPipes> start(const std::filesystem::path& program);

  ChildOnPipes(ChildOnPipes&& other) noexcept;
  ChildOnPipes& operator=(ChildOnPipes&& other) noexcept;
  ChildOnPipes(const ChildOnPipes&) = delete;
  ChildOnPipes& operator=(const ChildOnPipes&) = delete;
  ~ChildOnPipes();

  // Writes all of `text` to the program's input; false when it could not.
  bool write(std::string_view text);
  // The next line of the program's output without its line end ("\n" or "\r\n"); nothing once
  // the output has ended.
  std::optional<std::string> read_line();
  // Ends the program's input, so a program that reads to the end of it finishes.
  void close_input();
  // Ends the program at once, giving it no chance to run any code of its own: SIGKILL on POSIX
  // systems, TerminateProcess on Windows.
  void kill();
  // Waits until the program has ended and gives its exit code (on POSIX systems 128 + the signal
  // for a program that a signal ended).
  int wait();

 private:
  struct System;  // the pipes and the process, as each system holds them
  explicit ChildOnPipes(std::unique_ptr<System> system);
  // Appends what the program wrote next to `pending_`; false once its output has ended.
  bool read_more();

  std::unique_ptr<System> system_;
  std::string pending_;  // output read beyond the last line given out
};

}  // namespace veldrane
