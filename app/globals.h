// The tool's global state: set up before the window exists, released at
// normal exit. Each global owns its value.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/download.h"
#include "platform/regex.h"
#include "platform/task_param.h"
#include "platform/text.h"

extern Text AddressText;       // the address box's content at the latest click
extern Text PageText;          // the page fetched at the latest click
extern Regex AudioUrlPattern;
extern Regex VideoUrlPattern;
extern Regex SongNamePattern;
extern std::vector<SearchResult> SearchMatches;  // the latest search's matches
extern Text MatchText;         // group 1 of the latest first-group extraction
extern Text SongName;          // GB2312
extern TaskParam DownloadParams;
extern Download Downloader;
extern int32_t TotalSize;

void InitGlobals();
void ReleaseGlobals();
