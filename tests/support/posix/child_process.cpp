/*
 * Runs the child on POSIX. start makes two pipes, spawns the program with the child's ends placed
 * on its standard input and output, and keeps the parent's ends in System. write and read_more
 * loop over partial transfers and retry calls that a signal interrupted. wait reaps the child once
 * and keeps its exit code; until then kill may signal it, and System's destructor kills and reaps
 * a child that was never waited for.
 */
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

// posix_spawn gives the child the test's own environment.
extern char** environ;

namespace veldrane {

namespace {

// A descriptor closed with the object.
class Descriptor {
 public:
  Descriptor() = default;
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { reset(); }
  int get() const { return fd_; }
  // Closes the held descriptor, if any, before taking the new one; -1 means none is held.
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// Both ends are closed in every program this process starts; the spawn itself places the child's
// ends on its standard streams.
bool open_pipe(Descriptor& read_end, Descriptor& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  read_end.reset(fds[0]);
  write_end.reset(fds[1]);
  return true;
}

int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    // Any error other than an interrupted call gives -1 in place of an exit code.
    if (errno != EINTR) return -1;
  }
  // For example, a child ended by signal 9 gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

struct ChildOnPipes::System {
  pid_t pid = -1;
  std::optional<int> exit_code;  // once waited for
  Descriptor input;              // the write end of the program's standard input
  Descriptor output;             // the read end of its standard output

  System() = default;
  System(const System&) = delete;
  System& operator=(const System&) = delete;
  ~System() {
    // Kills and reaps only a child that was started and not yet waited for.
    if (pid > 0 && !exit_code) {
      ::kill(pid, SIGKILL);
      wait_for(pid);
    }
  }
};

ChildOnPipes::ChildOnPipes(std::unique_ptr<System> system) : system_(std::move(system)) {}
ChildOnPipes::ChildOnPipes(ChildOnPipes&& other) noexcept = default;
ChildOnPipes& ChildOnPipes::operator=(ChildOnPipes&& other) noexcept = default;
ChildOnPipes::~ChildOnPipes() = default;

std::optional<ChildOnPipes> ChildOnPipes::start(const std::filesystem::path& program) {
  auto system = std::make_unique<System>();
  Descriptor child_input;
  Descriptor child_output;
  // The child's ends live in local Descriptors, closed when start returns, so the parent keeps
  // only its own ends. The child can then see end of input once close_input closes the write end.
  if (!open_pipe(child_input, system->input) || !open_pipe(system->output, child_output)) return std::nullopt;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 onto 0 and 1 makes descriptors without close-on-exec, so these stay open across exec
  // while the originals close.
  posix_spawn_file_actions_adddup2(&actions, child_input.get(), 0);
  posix_spawn_file_actions_adddup2(&actions, child_output.get(), 1);
  std::string name = program.string();
  // The program's path is its only argument, argv[0].
  char* argv[] = {name.data(), nullptr};
  const int spawned = posix_spawn(&system->pid, name.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    // No process exists, so the pid is cleared and the destructor sends no signal.
    system->pid = -1;
    return std::nullopt;
  }
  return ChildOnPipes(std::move(system));
}

bool ChildOnPipes::write(std::string_view text) {
  while (!text.empty()) {
    // A write may take only part of the text, so the rest goes out on the next turn.
    const ssize_t n = ::write(system_->input.get(), text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    // Zero bytes written or any error other than an interruption ends writing with false.
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool ChildOnPipes::read_more() {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(system_->output.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // A read of zero means the child closed its output.
    if (n <= 0) return false;
    pending_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }
}

// Closing the write end lets the child read end of input.
void ChildOnPipes::close_input() { system_->input.reset(); }

void ChildOnPipes::kill() {
  // Once wait has reaped the child, its pid may belong to another process, so no signal is sent
  // then.
  if (!system_->exit_code) ::kill(system_->pid, SIGKILL);
}

int ChildOnPipes::wait() {
  // The code is kept, so later calls return it without waiting again.
  if (!system_->exit_code) system_->exit_code = wait_for(system_->pid);
  return *system_->exit_code;
}

}  // namespace veldrane
