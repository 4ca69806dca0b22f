#include "release_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>
#include <sodium.h>

#include "shell/updater/updater.h"

extern char** environ;

namespace veldrane::shell::updater::testing {

namespace {

namespace fs = std::filesystem;

std::string base64(std::string_view bytes) {
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  // The encoded length counts a terminating NUL; 3 bytes give 4 characters plus NUL, resized to 4.
  text.resize(text.size() - 1);  // the terminating NUL
  return text;
}

void require(int exit_code, std::string_view what, const fs::path& log) {
  if (exit_code != 0) {
    throw std::runtime_error(std::string(what) + " failed with " + std::to_string(exit_code) + ":\n" +
                             read_file(log));
  }
}

// The server folder's scripts sit beside this test's sources.
fs::path server_script() { return fs::path(VELDRANE_UPDATER_TEST_DIR) / "release_server.py"; }

}  // namespace

int run_tool(const std::vector<std::string>& arguments, const fs::path& log) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input is /dev/null, so a tool that reads input gets end of file instead of blocking.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  // Standard error joins standard output in the log.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // 127 is the shell's code for a command that could not start.
  if (spawned != 0) return 127;
  int status = 0;
  // waitpid is retried when a signal interrupts it.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 127;
  }
  // A killed tool reports 128 plus its signal, as shells do; SIGKILL (9) gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

ReleaseServer::ReleaseServer() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not start");
  std::string pattern = (fs::temp_directory_path() / "veldrane-updater-XXXXXX").native();
  // mkdtemp rewrites the XXXXXX in place, so pattern becomes the new folder's name.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  folder_ = pattern;
  // Readable by all, so a test can run a step as an unprivileged user.
  fs::permissions(folder_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
  served_ = folder_ / "served";
  fs::create_directory(served_);
  const auto log = tool_log();

  // A certificate authority of the test's own and a certificate for 127.0.0.1 that it signed.
  ca_file_ = folder_ / "ca.pem";
  // Builds native path strings inside the folder to pass as tool arguments.
  const auto p = [&](std::string_view name) { return (folder_ / name).native(); };
  require(run_tool({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                    "-days", "2", "-subj", "/CN=Veldrane Test CA", "-keyout", p("ca.key"), "-out", p("ca.pem"),
                    "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign"},
                   log),
          "openssl (CA)", log);
  require(run_tool({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-subj",
                    "/CN=127.0.0.1", "-keyout", p("server.key"), "-out", p("server.csr")},
                   log),
          "openssl (request)", log);
  write_file(folder_ / "server.ext",
             "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
  require(run_tool({"openssl", "x509", "-req", "-in", p("server.csr"), "-CA", p("ca.pem"), "-CAkey", p("ca.key"),
                    "-CAcreateserial", "-days", "2", "-extfile", p("server.ext"), "-out", p("server.pem")},
                   log),
          "openssl (server certificate)", log);
  // The CA file is readable by all, so an unprivileged step can trust it too.
  fs::permissions(ca_file_, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::others_read);

  // Creates key0 and key1 with no password (-W), overwriting any old ones (-f).
  for (int key = 0; key < 2; ++key) {
    const auto name = "key" + std::to_string(key);
    require(run_tool({"minisign", "-G", "-W", "-f", "-p", p(name + ".pub"), "-s", p(name + ".key")}, log),
            "minisign -G", log);
  }

  int to_server[2];
  int from_server[2];
  // The pipes are close-on-exec, so the server inherits only the ends that are duplicated onto its
  // fds 0 and 1.
  if (pipe2(to_server, O_CLOEXEC) != 0 || pipe2(from_server, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_server[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from_server[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  const std::string script = server_script().native();
  const std::string served = served_.native();
  const std::string cert = p("server.pem");
  const std::string key = p("server.key");
  std::vector<char*> argv{const_cast<char*>(VELDRANE_PYTHON), const_cast<char*>(script.c_str()),
                          const_cast<char*>(served.c_str()), const_cast<char*>(cert.c_str()),
                          const_cast<char*>(key.c_str()), nullptr};
  const int spawned = posix_spawn(&server_pid_, VELDRANE_PYTHON, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes the child's ends. If the server exits without a line, the read below then
  // sees end of file instead of waiting.
  close(to_server[0]);
  close(from_server[1]);
  // The write end of the server's stdin is kept open until the destructor closes it.
  server_stdin_ = to_server[1];
  if (spawned != 0) {
    close(from_server[0]);
    throw std::runtime_error("python3 could not be started");
  }
  std::string line;
  char c = 0;
  while (read(from_server[0], &c, 1) == 1 && c != '\n') line += c;
  close(from_server[0]);
  // atoi gives 0 when there are no digits, which is caught as a failed start; "8443\n" gives 8443.
  port_ = std::atoi(line.c_str());
  if (port_ <= 0) throw std::runtime_error("the release server did not start:\n" + read_file(log));
}

ReleaseServer::~ReleaseServer() {
  if (server_stdin_ >= 0) close(server_stdin_);
  if (server_pid_ > 0) {
    kill(server_pid_, SIGTERM);
    // The SIGTERM is followed by waitpid, which reaps the server before the folder is removed.
    waitpid(server_pid_, nullptr, 0);
  }
  std::error_code ignored;
  // Errors are ignored so the destructor never throws.
  fs::remove_all(folder_, ignored);
}

std::string ReleaseServer::url(std::string_view path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + "/" + std::string(path);
}

std::string ReleaseServer::public_key(int key) const {
  return base64(read_file(folder_ / ("key" + std::to_string(key) + ".pub")));
}

void ReleaseServer::publish(std::string_view name, std::string_view bytes) const { write_file(served_ / name, bytes); }

std::string ReleaseServer::sign(std::string_view name, int key, bool legacy, std::string_view comment) const {
  const auto file = served_ / name;
  // The signature is written in the fixture folder, not in served, and sign returns it
  // base64-encoded whole.
  const auto signature = folder_ / (std::string(name) + ".minisig");
  std::vector<std::string> arguments{"minisign", "-S",        "-s", secret_key(key).native(),  "-m",
                                     file.native(), "-x", signature.native(), "-t", std::string(comment)};
  // -l asks minisign for a legacy signature.
  if (legacy) arguments.push_back("-l");
  require(run_tool(arguments, tool_log()), "minisign -S", tool_log());
  return base64(read_file(signature));
}

void ReleaseServer::publish_manifest(std::string_view name, std::string_view version, std::string_view url,
                                     std::string_view signature) const {
  // The manifest has a single platform entry, keyed by current_platform(), with the given url and
  // signature.
  nlohmann::json manifest{{"version", version},
                          {"notes", "Faster export"},
                          {"pub_date", "2025-03-01T12:00:00Z"},
                          {"platforms", {{std::string(current_platform()), {{"url", url}, {"signature", signature}}}}}};
  publish(name, manifest.dump());
}

std::string release_bytes(std::size_t size, unsigned seed) {
  // A fixed seed gives the same bytes each run; each byte is the low 8 bits of one generator
  // output.
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (auto& byte : bytes) byte = static_cast<char>(generator());
  return bytes;
}

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // The flush makes a failed write throw instead of passing silently.
  if (!out.flush()) throw std::runtime_error("cannot write " + path.native());
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> folder_entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().native());
  // Sorted because directory_iterator's order is unspecified.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace veldrane::shell::updater::testing
