/*
 * Counts the threads of the current process. On Windows it walks a Toolhelp snapshot of all
 * threads and keeps those whose owner is this process; elsewhere it counts the entries in
 * /proc/self/task.
 */
#pragma once

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <tlhelp32.h>
#endif

#include <cstddef>
#include <filesystem>

namespace veldrane::testing_support {

// How many threads this process runs.
inline std::size_t thread_count() {
  std::size_t count = 0;
#ifdef _WIN32
  const HANDLE threads = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(threads, &entry); more; more = Thread32Next(threads, &entry)) {
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
  }
  CloseHandle(threads);
#else
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
#endif
  return count;
}

}  // namespace veldrane::testing_support
