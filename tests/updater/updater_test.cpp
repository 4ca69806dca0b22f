// The updater against a local HTTPS server: checks, downloads, signature checks and installs.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>
#include <sodium.h>

#include "platform/temporary_file.h"
#include "release_fixture.h"
#include "shell/updater/install.h"
#include "shell/updater/updater.h"

namespace veldrane::shell::updater {
namespace {

namespace fs = std::filesystem;
using testing::folder_entries;
using testing::read_file;
using testing::release_bytes;
using testing::ReleaseServer;

// A small shell script written fresh before each test. expect_untouched compares against these
// bytes to show that an install changed nothing.
constexpr std::string_view kOldExecutable = "#!/bin/sh\necho old release\n";

// There is one Started per download; length is empty when the server announced no size.
struct Started {
  std::optional<std::uint64_t> length;
};
// The byte count of one chunk.
struct Progress {
  std::uint64_t bytes;
};
// The last event of a download that completed.
struct Finished {};
using Event = std::variant<Started, Progress, Finished>;

// Each callback appends to `events`, which they hold by reference. The vector must therefore
// outlive every download given this observer, and in these tests both live in the same scope.
DownloadObserver recorder(std::vector<Event>& events) {
  return {[&](std::optional<std::uint64_t> length) { events.emplace_back(Started{length}); },
          [&](std::uint64_t bytes) { events.emplace_back(Progress{bytes}); },
          [&] { events.emplace_back(Finished{}); }};
}

// Started with the announced size, chunks that add up to `size`, Finished last.
void expect_download_events(const std::vector<Event>& events, std::optional<std::uint64_t> announced,
                            std::uint64_t size) {
  // There must be at least a Started, one Progress and a Finished.
  ASSERT_GE(events.size(), 3u);
  ASSERT_TRUE(std::holds_alternative<Started>(events.front()));
  EXPECT_EQ(std::get<Started>(events.front()).length, announced);
  EXPECT_TRUE(std::holds_alternative<Finished>(events.back()));
  std::uint64_t total = 0;
  // Everything between the first and the last event is Progress, each chunk is nonzero, and the
  // chunks sum to `size`. For example, 300,000 bytes in three chunks must add up to exactly
  // 300,000.
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    ASSERT_TRUE(std::holds_alternative<Progress>(events[i])) << "event " << i;
    EXPECT_GT(std::get<Progress>(events[i]).bytes, 0u);
    total += std::get<Progress>(events[i]).bytes;
  }
  EXPECT_EQ(total, size);
}

class UpdaterTest : public ::testing::Test {
 protected:
  // Each test gets an install folder in the fixture's scratch folder holding only the old
  // executable. Later folder_entries checks rely on that being the single entry.
  void SetUp() override {
    install_folder_ = server_.folder() / "install";
    fs::create_directory(install_folder_);
    executable_ = install_folder_ / "veldrane";
    write_old_executable();
  }

  void write_old_executable() {
    testing::write_file(executable_, kOldExecutable);
    // Mode 0755, that is owner all, group and others read and execute. The install test checks
    // that the new executable ends with the same mode.
    fs::permissions(executable_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
  }

  // Settings for one endpoint that trust key `key`. With trust_test_ca false no CA file is set, so
  // the server's certificate, signed by the fixture's own authority, is not trusted. The running
  // version is 1.1.1, so a manifest for 1.2.0 is an update.
  UpdaterConfig config(std::string endpoint, FetchLimits limits = {}, int key = 0, bool trust_test_ca = true) {
    UpdaterSettings settings{{std::move(endpoint)}, server_.public_key(key), std::nullopt};
    if (trust_test_ca) settings.ca_file = server_.ca_file().native();
    return UpdaterConfig{std::move(settings), "1.1.1", std::string(current_platform()), executable_, limits};
  }

  // A fresh Updater on each call, so handles from one never carry over to another.
  Updater updater(std::string endpoint, FetchLimits limits = {}, int key = 0, bool trust_test_ca = true) {
    return Updater(config(std::move(endpoint), limits, key, trust_test_ca));
  }

  // Publishes `release` as "veldrane-1.2.0" and a manifest whose URL is `path` (default the
  // release itself) with the signature of the file `signed_name` (default the release).
  void publish_release(const std::string& release, std::string path = "veldrane-1.2.0", int key = 0,
                       bool legacy = false, std::string signed_name = "veldrane-1.2.0") {
    // The manifest's URL is `path` as given when it begins with "http", otherwise that path on the
    // test server. Signing a different file from the one served gives a signature that does not
    // match it.
    server_.publish("veldrane-1.2.0", release);
    server_.publish_manifest("latest.json", "1.2.0", path.starts_with("http") ? path : server_.url(path),
                             server_.sign(signed_name, key, legacy));
  }

  // The handle of the update a check finds; a failure, and a handle no call knows, when it finds
  // none.
  static std::uint64_t found_handle(Updater& updates) {
    // check either fails with an error or succeeds with an empty optional when nothing newer is
    // offered. Both are reported here as the check finding no update.
    auto found = updates.check();
    if (!found || !*found) {
      ADD_FAILURE() << "the check found no update: " << (found ? "none newer" : found.error().message);
      // Returning 0 lets the test go on, so the later call fails on its own terms.
      return 0;
    }
    return (*found)->handle;
  }

  // The old executable is there, byte for byte, and nothing else is.
  void expect_untouched() {
    // The bytes are unchanged and the folder holds the executable alone, so no temporary file was
    // left behind either.
    EXPECT_EQ(read_file(executable_), kOldExecutable);
    EXPECT_EQ(folder_entries(install_folder_), std::vector<std::string>{"veldrane"});
  }

  ReleaseServer server_;
  fs::path install_folder_;
  fs::path executable_;
};

// Runs once with a signature over the release's hash and once over the release itself. Each pass
// restores the old executable and uses a new Updater, so the second pass starts from the same
// state.
TEST_F(UpdaterTest, InstallsANewerReleaseByteForByte) {
  const auto release = release_bytes(300'000, 1);
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "plain Ed25519 signature" : "prehashed signature");
    publish_release(release, "veldrane-1.2.0", 0, legacy);
    auto updates = updater(server_.url("latest.json"));
    auto found = updates.check();
    ASSERT_TRUE(found) << found.error().message;
    ASSERT_TRUE(*found);
    EXPECT_EQ((*found)->version, "1.2.0");
    EXPECT_EQ((*found)->current_version, "1.1.1");
    EXPECT_EQ((*found)->notes, "Faster export");
    EXPECT_EQ((*found)->date, "2025-03-01T12:00:00Z");

    std::vector<Event> events;
    auto installed = updates.download_and_install((*found)->handle, recorder(events));
    ASSERT_TRUE(installed) << installed.error().message;
    // EXPECT_TRUE on == rather than EXPECT_EQ, so a failure prints the expression rather than 300
    // KB twice.
    EXPECT_TRUE(read_file(executable_) == release);
    // No temporary file remains in the folder after the install.
    EXPECT_EQ(folder_entries(install_folder_), std::vector<std::string>{"veldrane"});
    struct stat info {};
    ASSERT_EQ(stat(executable_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);
    // The server announces the size, so Started carries 300,000.
    expect_download_events(events, release.size(), release.size());

    // The handle is spent once installed.
    auto again = updates.install((*found)->handle);
    // A second install with the spent handle fails as UnknownHandle, not as NotDownloaded.
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind, UpdateErrorKind::UnknownHandle);
    write_old_executable();
  }
}

TEST_F(UpdaterTest, DownloadThenInstallInTwoCalls) {
  const auto release = release_bytes(200'000, 2);
  publish_release(release);
  auto updates = updater(server_.url("redirect/latest.json"));  // redirects between https URLs are followed
  auto found = updates.check();
  ASSERT_TRUE(found && *found) << (found ? "no update" : found.error().message);
  const auto handle = (*found)->handle;

  // Installing before downloading fails as NotDownloaded and leaves the handle usable for the
  // calls below.
  auto early = updates.install(handle);
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().kind, UpdateErrorKind::NotDownloaded);

  std::vector<Event> events;
  auto downloaded = updates.download(handle, recorder(events));
  ASSERT_TRUE(downloaded) << downloaded.error().message;
  expect_download_events(events, release.size(), release.size());
  expect_untouched();  // downloading alone writes nothing

  // The handle from the check, now downloaded, is installed in a second call.
  auto installed = updates.install(handle);
  ASSERT_TRUE(installed) << installed.error().message;
  EXPECT_TRUE(read_file(executable_) == release);

  // A handle this updater never gave out fails as UnknownHandle.
  auto unknown = updates.download(handle + 100, recorder(events));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().kind, UpdateErrorKind::UnknownHandle);
}

TEST_F(UpdaterTest, AReleaseOfUnknownSizeIsDownloadedToItsEnd) {
  const auto release = release_bytes(150'000, 3);
  // The unsized path serves the release with no announced length.
  publish_release(release, "unsized/veldrane-1.2.0");
  auto updates = updater(server_.url("latest.json"));
  std::vector<Event> events;
  auto installed = updates.download_and_install(found_handle(updates), recorder(events));
  ASSERT_TRUE(installed) << installed.error().message;
  EXPECT_TRUE(read_file(executable_) == release);
  // Started carries no length, yet the chunks add up to all 150,000 bytes.
  expect_download_events(events, std::nullopt, release.size());
}

TEST_F(UpdaterTest, NoUpdateUnlessTheReleaseIsNewer) {
  // Not newer: the running version, lower ones, a prerelease of it, and spellings with a v or
  // build metadata that compare equal to 1.1.1.
  for (std::string version : {"1.1.1", "1.1.0", "1.0.9", "0.9.0", "1.1.1-rc.1", "v1.1.1", "1.1.1+build.2"}) {
    // A check accepts this signature text as it stands; signatures are verified during download,
    // as the tests below show.
    server_.publish_manifest("latest.json", version, server_.url("veldrane"), "c2ln");
    auto found = updater(server_.url("latest.json")).check();
    ASSERT_TRUE(found) << version << ": " << found.error().message;
    EXPECT_FALSE(*found) << version;
  }
  // Newer: a patch, a prerelease of a higher minor version (1.2.0-rc.1 ranks above 1.1.1), and a
  // major version.
  for (std::string version : {"1.1.2", "1.2.0-rc.1", "2.0.0"}) {
    server_.publish_manifest("latest.json", version, server_.url("veldrane"), "c2ln");
    auto found = updater(server_.url("latest.json")).check();
    ASSERT_TRUE(found) << version << ": " << found.error().message;
    EXPECT_TRUE(*found) << version;
  }
}

// A port on which nothing listens.
int closed_port() {
  // Binding to port 0, which the zero-initialised address asks for, makes the kernel choose a free
  // port. getsockname reads which port it chose, and closing the socket leaves nothing listening
  // on it.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  close(fd);
  return ntohs(address.sin_port);
}

TEST_F(UpdaterTest, FailedChecksNameTheirCause) {
  // Cut-off JSON, which the manifest parser reports as not JSON.
  server_.publish("broken.json", "{\"version\":");
  server_.publish("other-platform.json",
                  R"({"version":"1.2.0","platforms":{"windows-x86_64":{"url":"https://h/v","signature":"s"}}})");
  // A port with no listener, so connecting to it fails.
  const std::string unreachable = "https://127.0.0.1:" + std::to_string(closed_port()) + "/latest.json";
  struct Case {
    std::string name;
    std::string endpoint;
    bool trust_test_ca;
    UpdateErrorKind kind;
    std::string text;
  };
  const std::vector<Case> cases{
      {"unreachable port", unreachable, true, UpdateErrorKind::Network, "Network error: "},
      {"plain http endpoint", "http://127.0.0.1:" + std::to_string(server_.port()) + "/latest.json", true,
       UpdateErrorKind::NotHttps, "Refused a URL that is not https: http://127.0.0.1:"},
      {"redirect to http", server_.url("redirect-http/latest.json"), true, UpdateErrorKind::NotHttps,
       "Refused a redirect to a URL that is not https: http://127.0.0.1:"},
      {"certificate of an unknown authority", server_.url("latest.json"), false, UpdateErrorKind::Certificate,
       "Untrusted server certificate: "},
      {"missing manifest", server_.url("missing.json"), true, UpdateErrorKind::HttpStatus,
       "The update server answered HTTP 404 for "},
      {"broken manifest", server_.url("broken.json"), true, UpdateErrorKind::Manifest,
       "Invalid release manifest: not JSON"},
      {"no release for this platform", server_.url("other-platform.json"), true, UpdateErrorKind::NoRelease,
       "The release manifest has no release for "},
  };
  // Only the certificate case turns off the test authority, and each case must fail in check with
  // its own kind and message prefix.
  for (const auto& c : cases) {
    auto found = updater(c.endpoint, {}, 0, c.trust_test_ca).check();
    ASSERT_FALSE(found) << c.name;
    EXPECT_EQ(found.error().kind, c.kind) << c.name << ": " << found.error().message;
    EXPECT_TRUE(found.error().message.starts_with(c.text)) << c.name << ": " << found.error().message;
  }
}

TEST_F(UpdaterTest, RefusedReleasesLeaveTheOldExecutableAlone) {
  // 1,200,000 bytes is over 1 MiB and under 512 MiB, so only the small limit and the huge path
  // trip the size checks.
  const auto release = release_bytes(1'200'000, 4);
  server_.publish("other-file", release_bytes(1000, 5));
  FetchLimits quick_stall;
  // A 2 s window instead of the default, so the stall and trickle cases fail within seconds; their
  // messages quote this window.
  quick_stall.min_speed_window = std::chrono::seconds(2);
  FetchLimits small;
  // 1 << 20 is 1,048,576 bytes, or 1 MiB, which is below the release's size. Served unsized, the
  // release can only be caught by counting bytes as they arrive.
  small.max_bytes = 1 << 20;
  struct Case {
    std::string name;
    std::string path;  // of the release in the manifest
    int key;
    std::string signed_name;
    FetchLimits limits;
    UpdateErrorKind kind;
    std::string text;
  };
  // The truncate path stops after half the release, hence 600000 of 1200000. The huge path
  // announces a length above the default 512 MiB limit.
  const std::vector<Case> cases{
      {"signature of another file", "veldrane-1.2.0", 0, "other-file", {}, UpdateErrorKind::BadSignature,
       "Bad signature: the downloaded release does not match its signature"},
      {"signed with another key", "veldrane-1.2.0", 1, "veldrane-1.2.0", {}, UpdateErrorKind::WrongKey,
       "Signed with another key: the release is signed with key "},
      {"truncated download", "truncate/veldrane-1.2.0", 0, "veldrane-1.2.0", {}, UpdateErrorKind::Truncated,
       "The download ended early: received 600000 of 1200000 bytes"},
      {"stalled server", "stall/veldrane-1.2.0", 0, "veldrane-1.2.0", quick_stall, UpdateErrorKind::Network,
       "Network timeout: the download ran slower than 1 KiB/s for 2 s from "},
      {"server sending 2 bytes a second", "trickle/veldrane-1.2.0", 0, "veldrane-1.2.0", quick_stall,
       UpdateErrorKind::Network, "Network timeout: the download ran slower than 1 KiB/s for 2 s from "},
      {"plain http release URL", "http://127.0.0.1:" + std::to_string(server_.port()) + "/veldrane-1.2.0", 0,
       "veldrane-1.2.0", {}, UpdateErrorKind::NotHttps, "Refused a URL that is not https: http://"},
      {"redirect to http", "redirect-http/veldrane-1.2.0", 0, "veldrane-1.2.0", {}, UpdateErrorKind::NotHttps,
       "Refused a redirect to a URL that is not https: http://"},
      {"announced over 512 MiB", "huge/veldrane-1.2.0", 0, "veldrane-1.2.0", {}, UpdateErrorKind::TooLarge,
       "The release is larger than the limit of 512 MiB"},
      {"unannounced size over the limit", "unsized/veldrane-1.2.0", 0, "veldrane-1.2.0", small,
       UpdateErrorKind::TooLarge, "The release is larger than the limit of 1 MiB"},
      {"unreachable release", "https://127.0.0.1:" + std::to_string(closed_port()) + "/veldrane-1.2.0", 0,
       "veldrane-1.2.0", {}, UpdateErrorKind::Network, "Network error: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case republishes the release and the manifest and uses a new Updater with that case's
    // limits.
    publish_release(release, c.path, c.key, false, c.signed_name);
    auto updates = updater(server_.url("latest.json"), c.limits);
    std::vector<Event> events;
    auto installed = updates.download_and_install(found_handle(updates), recorder(events));
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().kind, c.kind) << installed.error().message;
    EXPECT_TRUE(installed.error().message.starts_with(c.text)) << installed.error().message;
    // Every refusal, including those after part of the release arrived, leaves the folder as it
    // was.
    expect_untouched();
  }
}

TEST_F(UpdaterTest, ATamperedTrustedCommentIsRefused) {
  const auto release = release_bytes(1000, 6);
  server_.publish("veldrane-1.2.0", release);
  // sign also leaves the signature file in the scratch folder as veldrane-1.2.0.minisig, which is
  // read here.
  server_.sign("veldrane-1.2.0");
  auto signature = read_file(server_.folder() / "veldrane-1.2.0.minisig");
  const auto at = signature.find("veldrane test release");
  ASSERT_NE(at, std::string::npos);
  // Overwrites the comment's first 8 bytes with 8 others, so the file keeps its layout and only
  // the trusted comment differs. The global signature covers that comment, so verification fails
  // with BadSignature.
  signature.replace(at, 8, "tampered");
  // Encodes in base64 as the manifest carries it, then trims the terminating NUL that
  // sodium_base64_ENCODED_LEN counts.
  std::string encoded(sodium_base64_ENCODED_LEN(signature.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(encoded.data(), encoded.size(), reinterpret_cast<const unsigned char*>(signature.data()),
                    signature.size(), sodium_base64_VARIANT_ORIGINAL);
  encoded.pop_back();
  server_.publish_manifest("latest.json", "1.2.0", server_.url("veldrane-1.2.0"), encoded);

  auto updates = updater(server_.url("latest.json"));
  std::vector<Event> events;
  auto installed = updates.download_and_install(found_handle(updates), recorder(events));
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().kind, UpdateErrorKind::BadSignature) << installed.error().message;
  expect_untouched();
}

// A manifest server that sends a trickle never holds a check for longer than its deadline.
TEST_F(UpdaterTest, AManifestThatTricklesFailsAtTheDeadline) {
  server_.publish_manifest("latest.json", "1.2.0", server_.url("veldrane-1.2.0"), "c2ln");
  auto settings = config(server_.url("trickle/latest.json"));
  // The deadline covers the whole answer, so a server that keeps sending bytes still fails after 2
  // s.
  settings.manifest_deadline = std::chrono::seconds(2);
  auto found = Updater(settings).check();
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().kind, UpdateErrorKind::Network) << found.error().message;
  EXPECT_TRUE(found.error().message.starts_with("Network timeout: no complete answer within 2 s from https://"))
      << found.error().message;
}

// The signature binds the release to the version the manifest offers it as: an older release,
// once signed, is not installed when offered again under a newer version.
TEST_F(UpdaterTest, TheSignatureMustVouchForTheOfferedVersion) {
  // The version field of the trusted comment must match the manifest's version text exactly, so
  // v1.2.0 is refused though it compares equal to 1.2.0. A comment with no version field, or with
  // two, is refused as naming none. Fields are tab-separated key:value pairs.
  const auto release = release_bytes(50'000, 9);
  struct Case {
    std::string name;
    std::string comment;
    std::string text;
  };
  const std::vector<Case> cases{
      {"an older release", "timestamp:1\tfile:veldrane\tversion:1.0.0",
       "Signed for another version: the release is signed as 1.0.0, the manifest offers 1.2.0"},
      {"the running version", "timestamp:1\tfile:veldrane\tversion:1.1.1",
       "Signed for another version: the release is signed as 1.1.1, the manifest offers 1.2.0"},
      {"another spelling of the version", "version:v1.2.0",
       "Signed for another version: the release is signed as v1.2.0, the manifest offers 1.2.0"},
      {"no version", "timestamp:1\tfile:veldrane", "Unsigned version: the release's signature names no version"},
      {"two versions", "version:1.2.0\tversion:1.0.0", "Unsigned version: the release's signature names no version"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.publish("veldrane-1.2.0", release);
    server_.publish_manifest("latest.json", "1.2.0", server_.url("veldrane-1.2.0"),
                             server_.sign("veldrane-1.2.0", 0, false, c.comment));
    auto updates = updater(server_.url("latest.json"));
    std::vector<Event> events;
    auto installed = updates.download_and_install(found_handle(updates), recorder(events));
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().kind, UpdateErrorKind::SignedVersion) << installed.error().message;
    // The whole message is compared, so both versions it names must appear exactly as given.
    EXPECT_EQ(installed.error().message, c.text);
    expect_untouched();
  }
}

// Partial updates that a closed window or a kill left beside the executable go at the next start
// and at the next install; one that a live process holds stays.
TEST_F(UpdaterTest, LeftoverUpdatesGoAtStartAndAtInstall) {
  const auto release = release_bytes(80'000, 10);
  publish_release(release);
  // The updater's naming prefix with no suffix; create_temporary adds the rest of the name.
  const TemporaryPattern updates_pattern{".veldrane.update-", ""};
  auto folder = OpenFolder::open(install_folder_);
  ASSERT_TRUE(folder);
  // This file is held open by the test, like an update in progress in a live process, and the
  // sweep must leave it.
  auto live = folder->create_temporary(updates_pattern);
  ASSERT_TRUE(live) << live.error().full_text();
  const std::string live_name = live->path.filename().native();
  // Two leftovers carry the updater's names. Another program's prefix and a name ending in a word
  // must both survive the sweep.
  testing::write_file(install_folder_ / ".veldrane.update-5eed5eed5eed5eed", "a killed update");
  testing::write_file(install_folder_ / ".veldrane.update-00c0ffee00c0ffee", "a closed window's update");
  testing::write_file(install_folder_ / ".other.update-00c0ffee00c0ffee", "another program's");
  // The user's, however alike: the updater's own names end in 16 hexadecimal digits.
  testing::write_file(install_folder_ / ".veldrane.update-notes", "the user's notes");

  auto updates = updater(server_.url("latest.json"));
  // Removes just the two leftovers and gives their count.
  EXPECT_EQ(updates.remove_leftover_updates(), 2u);
  std::vector<std::string> expected{".other.update-00c0ffee00c0ffee", ".veldrane.update-notes", live_name, "veldrane"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(folder_entries(install_folder_), expected);

  // A leftover appears after the start. The install sweeps it too while the held file survives, so
  // the folder ends as before.
  testing::write_file(install_folder_ / ".veldrane.update-0123456789abcdef", "killed since the start");
  std::vector<Event> events;
  auto installed = updates.download_and_install(found_handle(updates), recorder(events));
  ASSERT_TRUE(installed) << installed.error().message;
  EXPECT_TRUE(read_file(executable_) == release);
  EXPECT_EQ(folder_entries(install_folder_), expected);
}

// The install folder is opened when the updater starts: a link swapped in for it before the
// install cannot lead the new executable anywhere else.
TEST_F(UpdaterTest, AFolderSwappedForALinkCannotMoveTheInstall) {
  const auto release = release_bytes(60'000, 11);
  publish_release(release);
  auto updates = updater(server_.url("latest.json"));
  const auto handle = found_handle(updates);
  std::vector<Event> events;
  // The download happens before the swap, so the release is already fetched when the folder is
  // replaced.
  ASSERT_TRUE(updates.download(handle, recorder(events)));

  const auto elsewhere = server_.folder() / "elsewhere";
  fs::create_directory(elsewhere);
  // The real folder is moved aside and a link to an empty folder takes its path.
  fs::rename(install_folder_, server_.folder() / "moved");
  fs::create_directory_symlink(elsewhere, install_folder_);
  auto installed = updates.install(handle);
  ASSERT_TRUE(installed) << installed.error().message;
  // Nothing went through the link: elsewhere is empty and the moved folder holds just the new
  // executable.
  EXPECT_TRUE(folder_entries(elsewhere).empty());
  EXPECT_TRUE(read_file(server_.folder() / "moved" / "veldrane") == release);
  EXPECT_EQ(folder_entries(server_.folder() / "moved"), std::vector<std::string>{"veldrane"});
}

// A build without an update endpoint asks no server and finds nothing.
TEST_F(UpdaterTest, WithoutAnEndpointNothingIsChecked) {
  auto settings = config("unused");
  // The endpoint text given above is discarded here.
  settings.settings.endpoints.clear();
  // With no endpoint, check succeeds and finds nothing.
  auto found = Updater(settings).check();
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_FALSE(*found);
}

// tools/release.sh on `executable` with the key, the server's root as the base URL and the version
// 1.2.0, then `arguments`, which may give any of these again; its exit code.
int release_command(const ReleaseServer& server, const std::vector<std::string>& arguments, const fs::path& executable) {
  // bash runs the script from the source tree. The defaults come before `arguments`, so a repeated
  // option given there wins, as the refused --version cases below rely on.
  std::vector<std::string> command{"bash",  std::string(VELDRANE_SOURCE_DIR) + "/tools/release.sh",
                                   "--key", server.secret_key().native(),
                                   "--url", server.url(""),
                                   "--version", "1.2.0"};
  command.insert(command.end(), arguments.begin(), arguments.end());
  command.push_back(executable.native());
  // Output goes to release.log, which failing assertions print.
  return testing::run_tool(command, server.folder() / "release.log");
}

// A release made by the release command, as a maintainer publishes it, installs.
TEST_F(UpdaterTest, AReleaseMadeByTheReleaseCommandInstalls) {
  const auto release = release_bytes(120'000, 12);
  server_.publish("veldrane-1.2.0", release);
  const auto executable = server_.served() / "veldrane-1.2.0";
  // The command publishes latest.json at the server's root with the given notes, and from there
  // the updater finds and installs the release.
  ASSERT_EQ(release_command(server_, {"--notes", "Faster export"}, executable), 0)
      << read_file(server_.folder() / "release.log");
  auto updates = updater(server_.url("latest.json"));
  auto found = updates.check();
  ASSERT_TRUE(found && *found) << (found ? "no update" : found.error().message);
  EXPECT_EQ((*found)->version, "1.2.0");
  EXPECT_EQ((*found)->notes, "Faster export");
  std::vector<Event> events;
  auto installed = updates.download_and_install((*found)->handle, recorder(events));
  ASSERT_TRUE(installed) << installed.error().message;
  EXPECT_TRUE(read_file(executable_) == release);

  // What it refuses to publish: a version the updater would refuse, a URL that is not https.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--version", "1.2"}, std::vector<std::string>{"--version", "1.2.0-" + std::string(59, 'a')},
        std::vector<std::string>{"--url", "http://127.0.0.1/"}}) {
    // Each refusal exits with 2: a version with two numbers, a 65-byte version over the updater's
    // 64-byte limit, and a base URL over http.
    EXPECT_EQ(release_command(server_, arguments, executable), 2) << arguments[0] << " " << arguments[1];
  }
}

// The manifest's URL names the file as a URL must, so the updater fetches a release whatever its
// name and its folder on the server; a name no URL or signature comment can carry, and a base URL
// after which the name would be no part of the path, are refused before anything is signed.
TEST_F(UpdaterTest, TheReleaseCommandNamesAnyFileSoTheUpdaterFetchesIt) {
  // folder and url_folder default to empty, which puts the release at the server's root.
  struct Published {
    std::string name;
    std::string folder;      // under the server's root, "" or ending in "/"
    std::string url_folder;  // the same as a URL's path gives it
  };
  fs::create_directory(server_.served() / "release folder");
  unsigned seed = 20;
  // Names with a space, #, ?, a literal %20, +, a non-ASCII letter or punctuation, and one in a
  // folder with a space. The command must encode each so the URL's path decodes back to the file's
  // name. A literal % must itself be encoded, or the server would read %20 as a space.
  for (const Published& published :
       {Published{"veldrane 1.2.0"}, Published{"veldrane#1.2.0"}, Published{"veldrane?1.2.0"},
        Published{"veldrane%201.2.0"}, Published{"veldrane-1.2.0+linux"}, Published{"veldrane-\u00fc-1.2.0"},
        Published{"it's (1.2.0) & more;=@:~"}, Published{"veldrane-1.2.0", "release folder/", "release%20folder/"}}) {
    SCOPED_TRACE(published.folder + published.name);
    // The old executable is restored so each pass shows its own install.
    write_old_executable();
    const auto release = release_bytes(30'000, ++seed);
    server_.publish(published.folder + published.name, release);
    const auto executable = server_.served() / published.folder / published.name;
    // The base URL names the folder, so the command publishes latest.json there too.
    ASSERT_EQ(release_command(server_, {"--url", server_.url(published.url_folder)}, executable), 0)
        << read_file(server_.folder() / "release.log");
    auto updates = updater(server_.url(published.url_folder + "latest.json"));
    // An empty observer is accepted when no events are wanted.
    auto installed = updates.download_and_install(found_handle(updates), {});
    ASSERT_TRUE(installed) << installed.error().message;
    EXPECT_TRUE(read_file(executable_) == release);
  }

  // Control characters: a release URL cannot carry them, and a tab or a line break would change
  // the fields of the signature's one-line trusted comment.
  for (const std::string& name : std::vector<std::string>{"veldrane\t1.2.0", "veldrane\n1.2.0", "veldrane\r1.2.0",
                                                          "veldrane\x01", "veldrane\x7f", "veldrane-1.2.0\n"}) {
    SCOPED_TRACE(::testing::PrintToString(name));
    server_.publish(name, "a release");
    // latest.json is removed first, so its absence afterwards shows that the refused run wrote no
    // manifest, and no signature file either.
    fs::remove(server_.served() / "latest.json");
    EXPECT_EQ(release_command(server_, {}, server_.served() / name), 2);
    EXPECT_FALSE(fs::exists(server_.served() / "latest.json"));
    EXPECT_FALSE(fs::exists(server_.served() / (name + ".minisig")));
  }

  server_.publish("veldrane-1.2.0", "a release");
  // These bases are refused: spaces, tabs and other control bytes, a fragment or a query, and
  // malformed percent escapes. So are a non-ASCII letter, quotes, angle brackets, a backslash, and
  // a URL with no host or nothing after the scheme.
  const std::string root = "https://127.0.0.1:" + std::to_string(server_.port());
  for (const std::string& base : {root + "/a b", root + "/a\tb", root + "/a#b", root + "/a?b=1", root + "/a%zz",
                                 root + "/a%4", root + "/a%", root + "/\u00e9", root + "/a\x01", root + "/\"a\"",
                                 root + "/a<b>", root + "/a\\b", std::string("https://"), std::string("https:///a")}) {
    SCOPED_TRACE(::testing::PrintToString(base));
    EXPECT_EQ(release_command(server_, {"--url", base}, server_.served() / "veldrane-1.2.0"), 2);
  }
}

// A base URL names a host right after "https://": a name or an address in brackets, after a user
// and before a port where given. Without one the updater could fetch nothing, and what follows
// "https://" would be read as a query, a fragment or a path. Nothing is asked of the host here.
TEST_F(UpdaterTest, TheReleaseCommandWantsAHostInTheBaseURL) {
  // A refused base has no release URL.
  struct Base {
    std::string url;
    std::string release_url;  // in the manifest; empty when the URL is refused
  };
  const std::string release = "veldrane-1.2.0";
  server_.publish(release, "a release");
  const auto executable = server_.served() / release;
  // The first nine lack a host: a query, fragment, port or path right after the scheme, a space or
  // tab first, an empty host after a user, empty brackets, or a port that is not a number. The
  // rest are accepted. A base without a trailing slash gets one before the file name, and a user,
  // a port, a bracketed address, ~ and an existing %7E escape are kept as given.
  for (const Base& base : {
           Base{"https://?x=1"}, Base{"https://#f"}, Base{"https:// example.com/"}, Base{"https://\texample.com/"},
           Base{"https://:8443/"}, Base{"https://@/"}, Base{"https://mirror@/a"}, Base{"https://[]/"},
           Base{"https://example.com:port/"},
           Base{"https://example.com", "https://example.com/" + release},
           Base{"https://h/", "https://h/" + release},
           Base{"https://updates.example.com:8443/veldrane/", "https://updates.example.com:8443/veldrane/" + release},
           Base{"https://127.0.0.1/a", "https://127.0.0.1/a/" + release},
           Base{"https://[::1]:8443/", "https://[::1]:8443/" + release},
           Base{"https://mirror@example.com/~a", "https://mirror@example.com/~a/" + release},
           Base{"https://xn--bcher-kva.example/%7Ea/", "https://xn--bcher-kva.example/%7Ea/" + release},
       }) {
    SCOPED_TRACE(::testing::PrintToString(base.url));
    // Removed first, so the previous run's manifest cannot be read in place of this one's.
    fs::remove(server_.served() / "latest.json");
    const bool accepted = !base.release_url.empty();
    const int code = release_command(server_, {"--url", base.url}, executable);
    EXPECT_EQ(code, accepted ? 0 : 2) << read_file(server_.folder() / "release.log");
    // A refused base, or an accepted one whose command failed (already reported above), has no
    // manifest to check.
    if (!accepted || code != 0) continue;
    const std::string manifest = read_file(server_.served() / "latest.json");
    // The manifest's url field, written with a space after the colon, must hold exactly the
    // expected release URL.
    EXPECT_NE(manifest.find("\"url\": \"" + base.release_url + "\""), std::string::npos) << manifest;
  }
}

// Runs `step` in a child process as an unprivileged user when the test runs as root (who may
// write anywhere); gives the child's exit code.
int as_unprivileged_user(const std::function<int()>& step) {
  // The child, a copy of the test process, drops to user and group 65534 only when running as
  // root. The group goes first, because a process that has given up root can no longer change it.
  // Exit code 100 means the drop failed.
  const pid_t child = fork();
  if (child == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(100);
    _exit(step());
  }
  int status = 0;
  waitpid(child, &status, 0);
  // The child's return value, or 200 when it did not exit normally, as on a signal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

TEST_F(UpdaterTest, AFolderTheUserCannotWriteIsRefused) {
  const auto release = release_bytes(100'000, 7);
  publish_release(release);
  auto updates = updater(server_.url("latest.json"));
  auto found = updates.check();
  ASSERT_TRUE(found && *found);
  // The release is downloaded before the folder is made read-only, so only the install meets the
  // lack of write access.
  ASSERT_TRUE(updates.download((*found)->handle, {}));
  // 0555: anyone may read and enter the folder, and only root may still write to it.
  fs::permissions(install_folder_, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                       fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);

  const auto handle = (*found)->handle;
  // The child returns 3 only when the updater's install fails as NotWritable with the folder and
  // the system's error text, and InstallTarget::install alone also fails as NotWritable. Any other
  // outcome gives a different code.
  const int code = as_unprivileged_user([&] {
    auto installed = updates.install(handle);
    if (installed) return 0;
    if (installed.error().kind != UpdateErrorKind::NotWritable) return 1;
    if (!installed.error().message.starts_with("Cannot write to the folder " + install_folder_.native() +
                                               ": Permission denied")) {
      return 2;
    }
    // The install step itself refuses as well, had the first check been passed.
    auto direct = InstallTarget(executable_).install(release);
    return !direct && direct.error().kind == UpdateErrorKind::NotWritable ? 3 : 4;
  });
  // Write access comes back before the result is checked, so it is restored whether or not the
  // check passes.
  fs::permissions(install_folder_, fs::perms::owner_all, fs::perm_options::add);
  EXPECT_EQ(code, 3);
  expect_untouched();
}

TEST_F(UpdaterTest, ASystemWideInstallIsLeftToThePackageManager) {
  publish_release(release_bytes(1000, 8));
  UpdaterSettings settings{{server_.url("latest.json")}, server_.public_key(), server_.ca_file().native()};
  // Giving /usr/bin/veldrane as the executable makes this a system-wide install.
  Updater updates(UpdaterConfig{settings, "1.1.1", std::string(current_platform()), "/usr/bin/veldrane", {}});
  std::vector<Event> events;
  auto installed = updates.download_and_install(found_handle(updates), recorder(events));
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().kind, UpdateErrorKind::SystemInstall);
  EXPECT_EQ(installed.error().message,
            "Installed system-wide at /usr/bin/veldrane: the system's package manager updates it");
  EXPECT_TRUE(events.empty());  // refused before downloading

  // /usr/local is the local administrator's, not the package manager's.
  for (std::string path : {"/usr/lib/veldrane/veldrane", "/usr/sbin/veldrane"}) {
    // check_install_target refuses paths under /usr/lib and /usr/sbin as well.
    auto target = check_install_target(path);
    ASSERT_FALSE(target) << path;
    EXPECT_EQ(target.error().kind, UpdateErrorKind::SystemInstall) << path;
  }
  auto local = check_install_target("/usr/local/bin/veldrane");
  // /usr/local may fail for other reasons, such as a missing or unwritable file, but not as
  // SystemInstall.
  EXPECT_TRUE(local || local.error().kind != UpdateErrorKind::SystemInstall) << local.error().message;
}

}  // namespace
}  // namespace veldrane::shell::updater
