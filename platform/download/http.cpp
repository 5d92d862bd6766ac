#include "platform/download/options.h"

namespace download {

namespace {
// Large reads without a speed limit: fewer system calls; the blocks that the
// connection writes and reports stay within the block size.
constexpr long kFastBuffer = 64 * 1024;
}  // namespace

void SetCommonOptions(CURL* easy, const Config& config) {
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, config.address.scheme == Scheme::kFtp ? "ftp" : "http");
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, config.speedLimit ? 16384L : kFastBuffer);
  if (config.connectTimeoutMs > 0) curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(config.connectTimeoutMs));
  // Never a proxy named by the environment: the task's own or none.
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
}

void SetHttpOptions(CURL* easy, const Config& config) {
  curl_easy_setopt(easy, CURLOPT_URL, RequestUrl(config.address).c_str());
  // The path as written: resolving "." and ".." segments could ask for
  // another resource than the one the address names.
  curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  if (!config.proxy.empty()) {
    curl_easy_setopt(easy, CURLOPT_PROXY, config.proxy.c_str());
    curl_easy_setopt(easy, CURLOPT_PROXYTYPE, CURLPROXY_HTTP);
    curl_easy_setopt(easy, CURLOPT_PROXYPORT, 80L);
  } else {
    const std::string referer = config.referer ? *config.referer : DerivedReferer(config.url);
    curl_easy_setopt(easy, CURLOPT_REFERER, referer.c_str());
  }
}

void SetHttpStart(CURL* easy, std::optional<int64_t> from, std::string& rangeText) {
  if (!from) {
    curl_easy_setopt(easy, CURLOPT_RANGE, nullptr);
    return;
  }
  rangeText = std::to_string(*from) + "-";
  curl_easy_setopt(easy, CURLOPT_RANGE, rangeText.c_str());
}

}  // namespace download
