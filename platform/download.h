// The download manager: a download object holds at most one task, which
// fetches a file over HTTP (several range connections) or FTP into a new
// file and reports through the task's event callback.
//
// Events (first argument of EventCallback), raised on the task's thread one
// at a time unless noted:
//   18 a file of the target's name exists (on the first connection's thread,
//      before the file is created); value: that file's size, value2: the
//      announced length. Answer 1: give up; any other: save under a
//      numbered name.
//    3 the target file exists at its full length; value: the length.
//    5 a connection started; 6/7 it begins its first/a further range
//      (value: the range's start, value2: its end); 8/9 it ended (9 after a
//      failure or a stop; value: the position reached).
//   16 a connection received a block; value: its byte count.
//    4 the task ended, always last; value: the bytes written,
//      value2: 1 when every byte of the file was written, 0 when it failed.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/task_param.h"

inline constexpr int32_t kEventStarted = 3;
inline constexpr int32_t kEventEnded = 4;
inline constexpr int32_t kEventConnectionStarted = 5;
inline constexpr int32_t kEventFirstRange = 6;
inline constexpr int32_t kEventFurtherRange = 7;
inline constexpr int32_t kEventConnectionEnded = 8;
inline constexpr int32_t kEventConnectionFailed = 9;
inline constexpr int32_t kEventDataReceived = 16;
inline constexpr int32_t kEventSameNameFile = 18;

// The download object ("下载对象"). It holds no task until AddTask accepts
// one; the task thread empties it after the end event's callback returned.
struct Download {
  struct Shared;  // outlives the object while its task still runs
  Download();
  ~Download();
  Download(const Download&) = delete;
  Download& operator=(const Download&) = delete;
  std::shared_ptr<Shared> shared;
};

// Starts a task from a copy of `params` (texts without CR and LF) and
// returns true; refuses silently (no event, no file) and returns false while
// `download` holds a task, or when the address is missing, has another
// scheme than http, ftp, mms, mmst or rtsp, an empty host or no "/" after
// its host. A task thread that cannot be had ends the process like any
// failed allocation, in the fatal stop.
bool AddTask(Download& download, const TaskParam& params);
// The data bytes received so far by the running task; 0 when none runs.
int32_t GetDoneLength(Download& download);
// Whether the object holds a task.
bool HasTask(Download& download);
// Stops a running task: waits in 20 ms steps, at most the task's stop wait,
// for its connections, asks the task thread to finish and drops the object's
// hold on the task without waiting for that thread.
void DownloadDestruct(Download& download);
