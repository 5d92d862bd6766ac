// The download events of a task, turned into the window's title, progress
// bar and log lines.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/text.h"

enum class MediaKind { Song, Video };

// ".mp3" or ".mp4".
std::string_view ExtensionOf(MediaKind kind);

// Asks the download manager for a task with the parameters as they stand.
// When it accepts, the task's end line will name this song and kind, however
// later clicks or mode switches change the window; a refusal changes nothing.
bool StartDownload(const Text& songName, MediaKind kind);

// The routine given to the download manager as the event callback.
int32_t DownloadEventThunk(int32_t code, int32_t connection, int32_t value, int32_t value2, int32_t task);
// Sets the title and the bar as the task goes on, and adds the task's line
// to the log when it ends. Answers 0 to every event: for a file of the same
// name, that asks for a numbered name.
int32_t OnDownloadEvent(int32_t code, int32_t connection, int32_t value, int32_t value2, int32_t task);
