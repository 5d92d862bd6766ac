#include "platform/address_space.h"

#include <malloc.h>
#include <pthread.h>

void SpareAddressSpace() {
  // Two: the UI thread keeps the main arena to itself, and the connections,
  // which allocate little once they run, share the other.
  mallopt(M_ARENA_MAX, 2);
  // No thread of the tool or of Qt, libcurl or glibc's resolver goes deep:
  // a mebibyte leaves room to spare, a sanitizer's larger frames included.
  pthread_attr_t attributes;
  if (pthread_getattr_default_np(&attributes) != 0) return;
  if (pthread_attr_setstacksize(&attributes, kThreadStackBytes) == 0) pthread_setattr_default_np(&attributes);
  pthread_attr_destroy(&attributes);
}
