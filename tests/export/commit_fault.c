// Preloaded into an export to play, from its environment, what a file system or a kill does to the
// files it replaces:
//   VELDRANE_FAULT_NO_FLOCK=1  flock fails with ENOLCK, as on a file system without locks;
//   VELDRANE_FAULT_NO_LINK=1   link and linkat fail with EPERM, as on FAT and exFAT;
//   VELDRANE_FAULT_KILL_AT=N   the process gets SIGKILL just before its Nth rename or link, so a
//                              test can end it at any step of its commit;
//   VELDRANE_FAULT_FAIL_AT=N   its Nth rename or link fails, with the error number given in
//                              VELDRANE_FAULT_ERRNO (ENOSPC, a full disk, without it), and does
//                              nothing.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int enabled(const char* name) {
  const char* value = getenv(name);
  return value != NULL && strcmp(value, "1") == 0;
}

static long number(const char* name) {
  const char* value = getenv(name);
  return value != NULL ? atol(value) : 0;
}

static atomic_long steps;

// Counts a step; gives 0 when it is to be made, or the error number it is to fail with.
static int step_fails(void) {
  const long step = atomic_fetch_add(&steps, 1) + 1;
  if (step == number("VELDRANE_FAULT_KILL_AT")) kill(getpid(), SIGKILL);
  if (step != number("VELDRANE_FAULT_FAIL_AT")) return 0;
  const long error = number("VELDRANE_FAULT_ERRNO");
  return error != 0 ? (int)error : ENOSPC;
}

static void* next(const char* name) { return dlsym(RTLD_NEXT, name); }

int flock(int fd, int operation) {
  if (enabled("VELDRANE_FAULT_NO_FLOCK")) {
    errno = ENOLCK;
    return -1;
  }
  int (*real)(int, int) = (int (*)(int, int))next("flock");
  return real(fd, operation);
}

// A link's step fails as any step does, and every link where the file system has none.
static int link_fails(void) {
  const int failure = step_fails();
  if (failure != 0) return failure;
  return enabled("VELDRANE_FAULT_NO_LINK") ? EPERM : 0;
}

int link(const char* from, const char* to) {
  const int failure = link_fails();
  if (failure != 0) {
    errno = failure;
    return -1;
  }
  int (*real)(const char*, const char*) = (int (*)(const char*, const char*))next("link");
  return real(from, to);
}

int linkat(int from_folder, const char* from, int to_folder, const char* to, int flags) {
  const int failure = link_fails();
  if (failure != 0) {
    errno = failure;
    return -1;
  }
  int (*real)(int, const char*, int, const char*, int) =
      (int (*)(int, const char*, int, const char*, int))next("linkat");
  return real(from_folder, from, to_folder, to, flags);
}

int rename(const char* from, const char* to) {
  const int failure = step_fails();
  if (failure != 0) {
    errno = failure;
    return -1;
  }
  int (*real)(const char*, const char*) = (int (*)(const char*, const char*))next("rename");
  return real(from, to);
}

int renameat(int from_folder, const char* from, int to_folder, const char* to) {
  const int failure = step_fails();
  if (failure != 0) {
    errno = failure;
    return -1;
  }
  int (*real)(int, const char*, int, const char*) = (int (*)(int, const char*, int, const char*))next("renameat");
  return real(from_folder, from, to_folder, to);
}

int renameat2(int from_folder, const char* from, int to_folder, const char* to, unsigned int flags) {
  const int failure = step_fails();
  if (failure != 0) {
    errno = failure;
    return -1;
  }
  int (*real)(int, const char*, int, const char*, unsigned int) =
      (int (*)(int, const char*, int, const char*, unsigned int))next("renameat2");
  return real(from_folder, from, to_folder, to, flags);
}
