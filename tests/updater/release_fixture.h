#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace veldrane::shell::updater::testing {

// Runs a program with `arguments` (program first), its output to `log`; gives its exit code.
int run_tool(const std::vector<std::string>& arguments, const std::filesystem::path& log);

// Everything an updater test needs from outside: a certificate authority made for the test with
// openssl, a server certificate for 127.0.0.1 that it signed, two minisign key pairs and a local
// HTTPS server (release_server.py) serving the files of a folder. The server ends with the
// fixture.
class ReleaseServer {
 public:
  ReleaseServer();
  ~ReleaseServer();
  ReleaseServer(const ReleaseServer&) = delete;
  ReleaseServer& operator=(const ReleaseServer&) = delete;

  const std::filesystem::path& folder() const { return folder_; }  // the test's scratch folder
  const std::filesystem::path& ca_file() const { return ca_file_; }
  int port() const { return port_; }

  // https://127.0.0.1:PORT/PATH
  std::string url(std::string_view path) const;
  // The base64 of public key file `key` (0 or 1), as the configuration holds it.
  std::string public_key(int key = 0) const;

  // Puts a file where the server serves it.
  void publish(std::string_view name, std::string_view bytes) const;
  // The base64 of a minisign signature of the served file `name` with key `key`, whose trusted
  // comment is `comment` (by default one that vouches for version 1.2.0); the legacy form signs
  // the file itself, the default the file's hash.
  std::string sign(std::string_view name, int key = 0, bool legacy = false,
                   std::string_view comment = "veldrane test release\tversion:1.2.0") const;
  // The secret key file of key `key`, for the release command.
  std::filesystem::path secret_key(int key = 0) const { return folder_ / ("key" + std::to_string(key) + ".key"); }
  // Where the server's files are.
  const std::filesystem::path& served() const { return served_; }
  // Publishes a release manifest for this build's platform under `name`.
  void publish_manifest(std::string_view name, std::string_view version, std::string_view url,
                        std::string_view signature) const;

 private:
  std::filesystem::path tool_log() const { return folder_ / "tools.log"; }

  std::filesystem::path folder_;
  std::filesystem::path served_;
  std::filesystem::path ca_file_;
  int port_ = 0;
  pid_t server_pid_ = -1;
  int server_stdin_ = -1;
};

// Bytes that look like nothing in particular, the same for the same seed.
std::string release_bytes(std::size_t size, unsigned seed);

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view bytes);
std::vector<std::string> folder_entries(const std::filesystem::path& folder);

}  // namespace veldrane::shell::updater::testing
