#include "app/globals.h"


Text AddressText;
Text PageText;
Regex AudioUrlPattern;
Regex VideoUrlPattern;
Regex SongNamePattern;
std::vector<SearchResult> SearchMatches;
Text MatchText;
Text SongName;
TaskParam DownloadParams;
Download Downloader;
int32_t TotalSize = 0;

namespace {

constexpr char kBinaryExtensions[] = ".exe|.rar|.zip|.gif|.jpg|.mp3|.rm";

}  // namespace

void InitGlobals() {
  RegexConstruct(AudioUrlPattern);
  RegexConstruct(VideoUrlPattern);
  RegexConstruct(SongNamePattern);
  SearchMatches = {};

  // A blank record first, then the defaults in field order.
  DownloadParams = TaskParam{};
  DownloadParams.FileExistsPolicy = 1;
  DownloadParams.Url = std::string();
  DownloadParams.SavePath = std::string();
  DownloadParams.FtpUser = std::string(kAnonymousFtpUser);
  DownloadParams.FtpPassword = std::string(kAnonymousFtpPassword);
  DownloadParams.ConnectionCount = 1;
  DownloadParams.SpeedLimit = 0;
  DownloadParams.ConnectTimeoutMs = 20000;
  DownloadParams.SendTimeoutMs = 20000;
  DownloadParams.ReceiveTimeoutMs = 20000;
  DownloadParams.StopWaitMs = 1000;
  DownloadParams.ReceiveBlockSize = 20480;
  DownloadParams.SendBlockSize = 1024;
  DownloadParams.StatusCallback = nullptr;
  DownloadParams.EventCallback = nullptr;
  DownloadParams.AuxText = std::string();
  DownloadParams.FtpTransferType = 1;
  DownloadParams.BinaryExtensions = std::string(kBinaryExtensions);
  // ProxyServer and Referer stay missing: a direct connection, and a referer
  // derived from each address.

  // Downloader is an object that holds no task from the start.
  TotalSize = 0;
}

void ReleaseGlobals() {
  AddressText.reset();
  PageText.reset();
  RegexDestruct(AudioUrlPattern);
  RegexDestruct(VideoUrlPattern);
  RegexDestruct(SongNamePattern);
  for (SearchResult& match : SearchMatches) SearchResultDestruct(match);
  SearchMatches = {};
  MatchText.reset();
  SongName.reset();
  DownloadParams = TaskParam{};  // its texts with it
  // Last: it waits for a running task's connections. A task that still runs
  // reads none of the state released above: it keeps its own copies.
  DownloadDestruct(Downloader);
}
