/*
 * Implements process.h with POSIX calls. run_process builds the child's environment and argument
 * list as null-terminated arrays of char pointers, starts the program with posix_spawn with its
 * standard streams opened on files, and waits for it to end.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <csignal>
#include <cstring>

extern char** environ;

namespace veldrane {

// With SIGPIPE ignored, a write to a closed pipe fails with EPIPE instead.
void keep_running_when_readers_go() { std::signal(SIGPIPE, SIG_IGN); }

void set_environment(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

Result<int> run_process(const ProcessRun& run) {
  std::vector<std::string> env_text;
  // Copies each parent entry whose name run.environment does not set. For example, "PATH=/bin" is
  // dropped when the run sets PATH.
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry = *e;
    bool replaced = false;
    for (const auto& [name, value] : run.environment) replaced = replaced || entry.starts_with(name + "=");
    if (!replaced) env_text.emplace_back(entry);
  }
  // Names are added back only with a value, so an empty value leaves the name out.
  for (const auto& [name, value] : run.environment) {
    if (!value.empty()) env_text.push_back(name + "=" + value);
  }
  std::vector<char*> envp;
  // The pointers lead into env_text's strings, which must not change until the spawn is done.
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  // argv[0] is the program's path.
  std::vector<std::string> argv_text = {run.program.string()};
  argv_text.insert(argv_text.end(), run.arguments.begin(), run.arguments.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Input comes from /dev/null when no file is given.
  posix_spawn_file_actions_addopen(&actions, 0, run.stdin_file.empty() ? "/dev/null" : run.stdin_file.c_str(), O_RDONLY,
                                   0);
  // Output files are created or truncated on each run, with mode 0644 narrowed by the umask.
  posix_spawn_file_actions_addopen(&actions, 1, run.stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, run.stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  // argv[0] is used as the path itself, with no PATH search. posix_spawn returns its error number
  // rather than setting errno.
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return fail(AppError::io_os(spawned));
  int status = 0;
  // Waiting resumes after an interrupting signal.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(AppError::io_os(errno));
  }
  // A child killed by a signal gives 128 plus the signal number, so SIGKILL (9) gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace veldrane
