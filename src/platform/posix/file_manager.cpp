#include "platform/file_manager.h"

#include <gio/gio.h>

#include <memory>
#include <string>

namespace veldrane {

namespace {

struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
struct StringFree {
  void operator()(char* text) const { g_free(text); }
};

}  // namespace

// The desktop's default handler for the target's URI: the file manager for a folder, the
// registered application for a file. The launch starts the program and returns.
VoidResult open_in_file_manager(const std::filesystem::path& target) {
  GError* raw_error = nullptr;
  std::unique_ptr<char, StringFree> uri(g_filename_to_uri(target.c_str(), nullptr, &raw_error));
  if (uri && g_app_info_launch_default_for_uri(uri.get(), nullptr, &raw_error)) return {};
  std::unique_ptr<GError, ErrorFree> error(raw_error);
  return fail(AppError::io(error ? error->message : "the file manager could not be started"));
}

}  // namespace veldrane
