// The download events of a task, turned into the window's title, progress
// bar and log lines.
#pragma once

#include <cstdint>

// The routine given to the download manager as the event callback.
int32_t DownloadEventThunk(int32_t code, int32_t connection, int32_t value, int32_t value2, int32_t task);
int32_t OnDownloadEvent(int32_t code, int32_t connection, int32_t value, int32_t value2, int32_t task);
