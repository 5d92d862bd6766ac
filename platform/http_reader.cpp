#include "platform/http_reader.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <new>
#include <string_view>

#include "platform/allocation.h"
#include "platform/http_address.h"

namespace {

constexpr char kUserAgent[] = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)";
// Enough for any sensible chain of redirects, and an end to a loop of them.
constexpr long kMaxRedirects = 10;
// The largest block read at once, and the block when the answer gives no
// usable length.
constexpr std::size_t kLargestBlock = 102400;
constexpr std::size_t kBlockWithoutLength = 10240;

using Clock = std::chrono::steady_clock;

struct EasyCleanup {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct SlistCleanup {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct Transfer {
  CURL* curl = nullptr;
  Bytes body;
  std::size_t block = 0;  // decided when the body's first bytes arrive
  Clock::time_point lastReceived = Clock::now();
  Clock::duration stallLimit{};
};

// A block is the stated length plus one, at most kLargestBlock; without a
// positive length, kBlockWithoutLength.
std::size_t BlockFor(CURL* curl) {
  curl_off_t length = -1;
  if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK || length <= 0) {
    return kBlockWithoutLength;
  }
  return static_cast<std::size_t>(std::min<curl_off_t>(length + 1, static_cast<curl_off_t>(kLargestBlock)));
}

// Whether the body could be given room for exactly `capacity` bytes.
// (std::string::reserve would ask for twice the old room at least: no less
// when memory is short.)
bool GrowTo(Bytes& body, std::size_t capacity) {
  AllocationMayFail mayFail;
  try {
    Bytes grown;
    grown.reserve(capacity);
    grown.append(body);
    body.swap(grown);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  transfer->lastReceived = Clock::now();
  if (transfer->block == 0) transfer->block = BlockFor(transfer->curl);
  Bytes& body = transfer->body;
  const std::size_t needed = body.size() + length;
  if (needed > body.capacity()) {
    // Grow by the size so far, at least a block, so that a long body is not
    // copied over and over; when memory is short, by half as much each time
    // down to what this block needs. A body that does not fit at all ends
    // the read as a broken connection would: the bytes before are the answer.
    std::size_t step = std::max(transfer->block, body.capacity());
    while (!GrowTo(body, std::max(needed, body.capacity() + step))) {
      if (body.capacity() + step <= needed) return 0;
      step /= 2;
    }
  }
  body.append(data, length);
  return length;
}

std::size_t OnHeader(char*, std::size_t size, std::size_t count, void* user) {
  static_cast<Transfer*>(user)->lastReceived = Clock::now();
  return size * count;
}

// Ends a transfer that has received nothing for the stall limit.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* transfer = static_cast<const Transfer*>(user);
  return Clock::now() - transfer->lastReceived > transfer->stallLimit ? 1 : 0;
}

}  // namespace

Bytes HttpReadFile(const Text& address, const HttpReadOptions& options) {
  const std::string url = HttpRequestAddress(View(address));
  if (url.empty()) return Bytes();

  std::unique_ptr<CURL, EasyCleanup> curl(curl_easy_init());
  if (!curl) return Bytes();
  CURL* const handle = curl.get();
  std::unique_ptr<curl_slist, SlistCleanup> headers(curl_slist_append(nullptr, "Accept: */*"));

  Transfer transfer;
  transfer.curl = handle;
  transfer.stallLimit = std::chrono::milliseconds(options.stallTimeoutMs);

  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
  curl_easy_setopt(handle, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.caFile.empty()) {
    curl_easy_setopt(handle, CURLOPT_CAINFO, options.caFile.c_str());
    curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
  }
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, options.connectTimeoutMs);
  curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, static_cast<long>(kLargestBlock));
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);

  transfer.lastReceived = Clock::now();
  // Whatever the outcome, the bytes that arrived are the answer: an error
  // page's body, or the part before a read broke off.
  curl_easy_perform(handle);
  return std::move(transfer.body);
}
