/* A program under test that stops at one of its opens (LD_PRELOAD), so that a watcher can act
 * at exactly that moment: the ZM_PAUSE_COUNT-th open (default 1) of a path that is one of the
 * '|'-separated paths of ZM_PAUSE_MATCH (the entry "FD" stands for any /proc/self/fd/N, the name
 * of an open descriptor, and "FD/" for any path under one, a file in an open directory) writes the path into the fifo ZM_PAUSE_DIR/paused, waits until a line
 * can be read from ZM_PAUSE_DIR/go, and then opens. Every open goes through
 * open, open64, openat, openat64, fopen, fopen64 or their fortified forms. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int seen = 0;
static __thread int inside = 0;

static int matches(const char* path) {
  const char* match = getenv("ZM_PAUSE_MATCH");
  if (path == NULL || match == NULL || *match == '\0') return 0;
  char texts[1024];
  snprintf(texts, sizeof texts, "%s", match);
  for (char* save = NULL, *t = strtok_r(texts, "|", &save); t != NULL; t = strtok_r(NULL, "|", &save)) {
    const char* prefix = "/proc/self/fd/";
    const size_t digits = strncmp(path, prefix, strlen(prefix)) == 0 ? strspn(path + strlen(prefix), "0123456789") : 0;
    const char* after = path + strlen(prefix) + digits;
    if (strcmp(t, "FD") == 0 || strcmp(t, "FD/") == 0) {
      if (digits > 0 && (t[2] == '/' ? *after == '/' : *after == '\0')) return 1;
    } else if (strcmp(path, t) == 0) {
      return 1;
    }
  }
  return 0;
}

static void pause_if_due(const char* path) {
  if (inside || !matches(path)) return;
  const char* count = getenv("ZM_PAUSE_COUNT");
  const int due = count != NULL && *count != '\0' ? atoi(count) : 1;
  if (__atomic_add_fetch(&seen, 1, __ATOMIC_SEQ_CST) != due) return;
  const char* dir = getenv("ZM_PAUSE_DIR");
  if (dir == NULL) return;
  inside = 1;
  int (*real_open)(const char*, int, ...) = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, "open");
  char name[4096];
  snprintf(name, sizeof name, "%s/paused", dir);
  const int out = real_open(name, O_WRONLY);
  if (out >= 0) {
    char line[4200];
    const int n = snprintf(line, sizeof line, "%s\n", path);
    if (write(out, line, (size_t)n) < 0) {
    }
    close(out);
  }
  snprintf(name, sizeof name, "%s/go", dir);
  const int in = real_open(name, O_RDONLY);
  if (in >= 0) {
    char c = 0;
    while (read(in, &c, 1) == 1 && c != '\n') {
    }
    close(in);
  }
  inside = 0;
}

static mode_t mode_of(int flags, va_list ap) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? (mode_t)va_arg(ap, int) : 0;
}

#define FORWARD_OPEN(name)                                                                  \
  int name(const char* path, int flags, ...) {                                              \
    va_list ap;                                                                             \
    va_start(ap, flags);                                                                    \
    const mode_t mode = mode_of(flags, ap);                                                 \
    va_end(ap);                                                                             \
    pause_if_due(path);                                                                     \
    int (*real)(const char*, int, ...) = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, #name); \
    return real(path, flags, mode);                                                         \
  }
FORWARD_OPEN(open)
FORWARD_OPEN(open64)

#define FORWARD_OPENAT(name)                                                                     \
  int name(int dirfd, const char* path, int flags, ...) {                                        \
    va_list ap;                                                                                  \
    va_start(ap, flags);                                                                         \
    const mode_t mode = mode_of(flags, ap);                                                      \
    va_end(ap);                                                                                  \
    pause_if_due(path);                                                                          \
    int (*real)(int, const char*, int, ...) = (int (*)(int, const char*, int, ...))dlsym(RTLD_NEXT, #name); \
    return real(dirfd, path, flags, mode);                                                       \
  }
FORWARD_OPENAT(openat)
FORWARD_OPENAT(openat64)

int __open_2(const char* path, int flags) {
  pause_if_due(path);
  int (*real)(const char*, int) = (int (*)(const char*, int))dlsym(RTLD_NEXT, "__open_2");
  return real(path, flags);
}

int __open64_2(const char* path, int flags) {
  pause_if_due(path);
  int (*real)(const char*, int) = (int (*)(const char*, int))dlsym(RTLD_NEXT, "__open64_2");
  return real(path, flags);
}

FILE* fopen(const char* path, const char* mode) {
  pause_if_due(path);
  FILE* (*real)(const char*, const char*) = (FILE * (*)(const char*, const char*)) dlsym(RTLD_NEXT, "fopen");
  return real(path, mode);
}

FILE* fopen64(const char* path, const char* mode) {
  pause_if_due(path);
  FILE* (*real)(const char*, const char*) = (FILE * (*)(const char*, const char*)) dlsym(RTLD_NEXT, "fopen64");
  return real(path, mode);
}
