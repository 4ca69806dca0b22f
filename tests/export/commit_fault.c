// Preloaded into an export to play, from its environment, what a file system or a kill does to the
// files it replaces:
//   VELDRANE_FAULT_NO_FLOCK=1  flock fails with ENOLCK, as on a file system without locks;
//   VELDRANE_FAULT_NO_LINK=1   link and linkat fail with EPERM, as on FAT and exFAT;
//   VELDRANE_FAULT_KILL_AT=N   the process gets SIGKILL just before its Nth rename or link, so a
//                              test can end it at any step of its commit.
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

static atomic_long steps;

static void count_step(void) {
  const char* at = getenv("VELDRANE_FAULT_KILL_AT");
  if (at == NULL) return;
  if (atomic_fetch_add(&steps, 1) + 1 == atol(at)) kill(getpid(), SIGKILL);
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

int link(const char* from, const char* to) {
  count_step();
  if (enabled("VELDRANE_FAULT_NO_LINK")) {
    errno = EPERM;
    return -1;
  }
  int (*real)(const char*, const char*) = (int (*)(const char*, const char*))next("link");
  return real(from, to);
}

int linkat(int from_folder, const char* from, int to_folder, const char* to, int flags) {
  count_step();
  if (enabled("VELDRANE_FAULT_NO_LINK")) {
    errno = EPERM;
    return -1;
  }
  int (*real)(int, const char*, int, const char*, int) =
      (int (*)(int, const char*, int, const char*, int))next("linkat");
  return real(from_folder, from, to_folder, to, flags);
}

int rename(const char* from, const char* to) {
  count_step();
  int (*real)(const char*, const char*) = (int (*)(const char*, const char*))next("rename");
  return real(from, to);
}

int renameat(int from_folder, const char* from, int to_folder, const char* to) {
  count_step();
  int (*real)(int, const char*, int, const char*) = (int (*)(int, const char*, int, const char*))next("renameat");
  return real(from_folder, from, to_folder, to);
}

int renameat2(int from_folder, const char* from, int to_folder, const char* to, unsigned int flags) {
  count_step();
  int (*real)(int, const char*, int, const char*, unsigned int) =
      (int (*)(int, const char*, int, const char*, unsigned int))next("renameat2");
  return real(from_folder, from, to_folder, to, flags);
}
