/*
 * Sets the libcurl options of an FTP connection: the login, the transfer type chosen by FtpBinary,
 * the server response time-out, and the offset where an attempt resumes.
 */
#include "platform/download/options.h"
#include "platform/task_param.h"

namespace download {

bool FtpBinary(const Config& config) {
  if (config.ftpTransferType == 1) return true;
  if (config.ftpTransferType != 3) return false;
  const std::size_t dot = config.url.rfind('.');
  if (dot == std::string::npos) return false;
  // The suffix runs from the last dot of the whole URL to its end, as ".zip" for ".../a.zip", and
  // it counts when it appears anywhere in the list's text.
  return config.binaryExtensions.find(config.url.substr(dot)) != std::string::npos;
}

void SetFtpOptions(CURL* easy, const Config& config) {
  curl_easy_setopt(easy, CURLOPT_URL, RequestUrl(config.address).c_str());
  // A login written in the address wins over the task's fields; a missing
  // field means an anonymous login, an empty one an empty name or password.
  const std::string user = config.address.user ? *config.address.user
                           : config.ftpUser    ? *config.ftpUser
                                               : std::string(kAnonymousFtpUser);
  const std::string password = config.address.user ? config.address.password.value_or(std::string())
                               : config.ftpPassword ? *config.ftpPassword
                                                    : std::string(kAnonymousFtpPassword);
  curl_easy_setopt(easy, CURLOPT_USERNAME, user.c_str());
  curl_easy_setopt(easy, CURLOPT_PASSWORD, password.c_str());
  // 0 asks libcurl for a binary transfer and 1 for an ASCII one.
  curl_easy_setopt(easy, CURLOPT_TRANSFERTEXT, FtpBinary(config) ? 0L : 1L);
  if (config.receiveTimeoutMs > 0) {
    // Milliseconds are rounded up to whole seconds: 1500 gives 2, and 1 gives 1.
    curl_easy_setopt(easy, CURLOPT_SERVER_RESPONSE_TIMEOUT, static_cast<long>((config.receiveTimeoutMs + 999) / 1000));
  }
}

void SetFtpStart(CURL* easy, std::optional<int64_t> from) {
  // With no offset the attempt starts at byte 0.
  curl_easy_setopt(easy, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(from.value_or(0)));
}

}  // namespace download
