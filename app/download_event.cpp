// Placeholder until the progress handling lands.
#include "app/download_event.h"

int32_t DownloadEventThunk(int32_t code, int32_t connection, int32_t value, int32_t value2, int32_t task) {
  return OnDownloadEvent(code, connection, value, value2, task);
}
int32_t OnDownloadEvent(int32_t, int32_t, int32_t, int32_t, int32_t) { return 0; }
