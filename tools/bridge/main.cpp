/*
 * Runs the command harness over standard input and output. Each input line goes to handle_line,
 * each answer is written as one flushed stdout line, and finish waits for running tasks before
 * exit.
 */
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "bridge.h"
#include "platform/process.h"

namespace {

constexpr std::size_t kBlockingThreads = 4;

bool write_stdout_line(std::string_view line) {
  const bool written = std::fwrite(line.data(), 1, line.size(), stdout) == line.size() && std::fputc('\n', stdout) != EOF;
  return std::fflush(stdout) == 0 && written;
}

}  // namespace

int main() {
  // A reader that goes away must not end the harness while tasks still run.
  veldrane::keep_running_when_readers_go();
  std::ios::sync_with_stdio(false);

  veldrane::AppState state;
  // hardware_concurrency may return 0, so at least 2 workers are used.
  veldrane::Runtime runtime(std::max(2u, std::thread::hardware_concurrency()), kBlockingThreads);
  veldrane::bridge::CommandHarness harness(state, runtime, write_stdout_line);
  std::string line;
  while (std::getline(std::cin, line)) harness.handle_line(line);
  harness.finish();
  return 0;
}
