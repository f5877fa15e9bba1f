/* Allocations that fail: loaded before the C library into a program under test (LD_PRELOAD),
 * every malloc of ZM_FAIL_MALLOC_FROM bytes or more gives no memory, as a machine that has none
 * left would. Smaller ones, which the libraries make while they start, go through. */
#include <errno.h>
#include <stddef.h>
#include <stdlib.h>

extern void* __libc_malloc(size_t size);

void* malloc(size_t size) {
  static size_t from = 0;
  if (from == 0) {
    const char* text = getenv("ZM_FAIL_MALLOC_FROM");
    from = text != NULL && *text != '\0' ? (size_t)strtoull(text, NULL, 10) : (size_t)-1;
    if (from == 0) from = (size_t)-1;
  }
  if (size >= from) {
    errno = ENOMEM;
    return NULL;
  }
  return __libc_malloc(size);
}
