#include "app/download_event.h"

#include <mutex>

#include "app/globals.h"
#include "app/progress.h"
#include "app/texts.h"
#include "app/ui/layout.h"
#include "platform/download.h"
#include "platform/runtime.h"

namespace {

// What the running task's end line names. Written on the UI thread when a
// task is accepted, read on the task's thread when it ends; the mutex is held
// across AddTask, so an end event that comes at once waits for the label.
struct TaskLabel {
  Text songName;
  MediaKind kind = MediaKind::Song;
};
std::mutex labelMutex;
TaskLabel runningLabel;

void WriteTitle(std::string_view title) {
  WriteProperty(kMainWindow, kFrameControl, kPropTitle, -1, Text(std::string(title)));
}

void OnStarted(int32_t announcedLength) {
  TotalSize = announcedLength;
  WriteTitle(texts::kTitleStarted);
}

void OnDataReceived() {
  const int32_t position = ProgressPosition(GetDoneLength(Downloader), TotalSize);
  const auto lock = LockProperties();
  WriteProperty(kMainWindow, kProgressBar, kPropContent, -1, position);
  // The bar limits what it stores; the title shows the stored value.
  const int32_t shown = ReadIntProperty(kMainWindow, kProgressBar, kPropContent);
  WriteTitle(Join({texts::kTitleStarted, ToText(shown), texts::kPercentSuffix}));
}

void OnEnded(bool complete) {
  TaskLabel label;
  {
    std::lock_guard hold(labelMutex);
    label = runningLabel;
  }
  const bool video = label.kind == MediaKind::Video;
  const char* outcome = complete ? (video ? texts::kMp4Succeeded : texts::kMp3Succeeded)
                                 : (video ? texts::kMp4Failed : texts::kMp3Failed);
  // One hold for the title and the log's read, join and write, so that no
  // change of the log on the UI thread falls in between.
  const auto lock = LockProperties();
  WriteTitle(complete ? texts::kTitleDone : texts::kTitleFailed);
  const Text log = ReadTextProperty(kMainWindow, kLogBox, kPropContent);
  WriteProperty(kMainWindow, kLogBox, kPropContent, -1,
                Text(Join({View(log), "\r\n", View(label.songName), outcome})));
}

}  // namespace

std::string_view ExtensionOf(MediaKind kind) { return kind == MediaKind::Video ? ".mp4" : ".mp3"; }

bool StartDownload(const Text& songName, MediaKind kind) {
  std::lock_guard hold(labelMutex);
  if (!AddTask(Downloader, DownloadParams)) return false;
  runningLabel = TaskLabel{songName, kind};
  return true;
}

int32_t DownloadEventThunk(int32_t code, int32_t connection, int32_t value, int32_t value2, int32_t task) {
  return OnDownloadEvent(code, connection, value, value2, task);
}

int32_t OnDownloadEvent(int32_t code, int32_t, int32_t value, int32_t value2, int32_t) {
  if (code == kEventStarted) {
    OnStarted(value);
  } else if (code == kEventEnded) {
    OnEnded(value2 == 1);
  } else if (code == kEventDataReceived) {
    OnDataReceived();
  }
  return 0;
}
