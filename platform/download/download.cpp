// Placeholder until the transfer engine lands: refuses every task.
#include "platform/download.h"

struct Download::Shared {};
Download::Download() = default;
Download::~Download() = default;
bool AddTask(Download&, const TaskParam&) { return false; }
int32_t GetDoneLength(Download&) { return 0; }
bool HasTask(Download&) { return false; }
void DownloadDestruct(Download&) {}
