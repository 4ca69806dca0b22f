#include "platform/cache_dir.h"

#include <shlobj.h>

#include <memory>

namespace veldrane {

Result<std::filesystem::path> user_cache_dir() {
  PWSTR raw = nullptr;
  const HRESULT result = SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DONT_VERIFY, nullptr, &raw);
  std::unique_ptr<wchar_t, decltype(&CoTaskMemFree)> folder(raw, CoTaskMemFree);
  if (FAILED(result) || folder == nullptr || *folder == L'\0') {
    return fail(AppError::validation("app_cache_dir: unknown path"));
  }
  return std::filesystem::path(folder.get());
}

}  // namespace veldrane
