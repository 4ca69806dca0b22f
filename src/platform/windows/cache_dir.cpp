#include "platform/cache_dir.h"

#include <shlobj.h>

#include <cstdlib>
#include <memory>

namespace veldrane {

// LOCALAPPDATA names the folder for this session's programs, as XDG_CACHE_HOME does on Linux (and
// gives each test its own); the known folder serves when it is not set.
Result<std::filesystem::path> user_cache_dir() {
  if (const wchar_t* set = _wgetenv(L"LOCALAPPDATA"); set != nullptr && *set != L'\0') return std::filesystem::path(set);
  PWSTR raw = nullptr;
  const HRESULT result = SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DONT_VERIFY, nullptr, &raw);
  std::unique_ptr<wchar_t, decltype(&CoTaskMemFree)> folder(raw, CoTaskMemFree);
  if (FAILED(result) || folder == nullptr || *folder == L'\0') {
    return fail(AppError::validation("app_cache_dir: unknown path"));
  }
  return std::filesystem::path(folder.get());
}

}  // namespace veldrane
