// The parameters of one download task ("任务参数"): twenty fields in a fixed
// order. A new record holds zeros, missing texts and no routines; the tool
// gives it its defaults itself.
#pragma once

#include <cstdint>

#include "platform/text.h"

// The password of an anonymous FTP login, in the e-mail form that the
// convention asks for. Public by design: it is no secret.
inline constexpr char kAnonymousFtpUser[] = "anonymous";
inline constexpr char kAnonymousFtpPassword[] = "melquin@localhost";
static_assert(sizeof kAnonymousFtpPassword - 1 == 17);

// Receives a task's events: event code, connection (0 for the task's own
// events), value, second value, task. The result matters for code 18 only.
using EventCallbackFn = int32_t (*)(int32_t code, int32_t connection, int32_t value, int32_t value2, int32_t task);
// Receives a task's status messages: connection, local date and time,
// message, level, task.
using StatusCallbackFn = void (*)(int32_t connection, const char* when, const char* message, int32_t level,
                                  int32_t task);

struct TaskParam {
  int32_t FileExistsPolicy = 0;   // 1: an FTP upload's same-name policy bits
  Text Url;                       // 2
  Text SavePath;                  // 3: GBK path of the file, or a folder ending in "/"
  Text FtpUser;                   // 4: missing means anonymous
  Text FtpPassword;               // 5: missing means kAnonymousFtpPassword
  int32_t ConnectionCount = 0;    // 6
  uint32_t SpeedLimit = 0;        // 7: bytes per second for the whole task, 0 none
  int32_t ConnectTimeoutMs = 0;   // 8
  int32_t SendTimeoutMs = 0;      // 9
  int32_t ReceiveTimeoutMs = 0;   // 10
  int32_t StopWaitMs = 0;         // 11
  int32_t ReceiveBlockSize = 0;   // 12
  int32_t SendBlockSize = 0;      // 13
  StatusCallbackFn StatusCallback = nullptr;  // 14
  EventCallbackFn EventCallback = nullptr;    // 15
  Text AuxText;                   // 16
  int32_t FtpTransferType = 0;    // 17
  Text BinaryExtensions;          // 18
  Text ProxyServer;               // 19: missing or empty: direct
  Text Referer;                   // 20: missing: derived from Url
};
