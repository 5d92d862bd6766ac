// The libcurl options of a connection: those every attempt shares, and the
// HTTP and FTP ones.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/download/task.h"

namespace download {

// Time-outs, buffer and the things libcurl must not do on its own (signals,
// redirects, other protocols, proxies from the environment).
void SetCommonOptions(CURL* easy, const Config& config);

// Address, Referer and proxy of an HTTP connection.
void SetHttpOptions(CURL* easy, const Config& config);
// Where an HTTP attempt starts: no Range header for the whole file, else
// "bytes=FROM-". `rangeText` keeps the text alive for libcurl.
void SetHttpStart(CURL* easy, std::optional<int64_t> from, std::string& rangeText);

// Address, login and transfer type of an FTP connection.
void SetFtpOptions(CURL* easy, const Config& config);
// Where an FTP attempt starts (a REST command when past 0).
void SetFtpStart(CURL* easy, std::optional<int64_t> from);
// Whether an FTP download uses the binary type: type 1, or type 3 with the
// address's extension found in the extension list.
bool FtpBinary(const Config& config);

}  // namespace download
