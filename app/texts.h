// Every text that the tool itself shows, as GBK bytes: the tool's texts are
// ANSI text in the Simplified Chinese code page, and the platform layer turns
// them into UTF-8 only where they meet the window or the file system. The
// bytes are written as escapes so that any compiler (clang's fuzzers included)
// reads them the same way; the comment beside each one is its text.
#pragma once

namespace texts {

// Log headers of the two modes.
inline constexpr char kSongHeader[] = "\xb8\xe8\xc7\xfa\xcf\xc2\xd4\xd8\xa3\xba";  // 歌曲下载：
inline constexpr char kVideoHeader[] = "\x4d\x56\xcf\xc2\xd4\xd8\xa3\xba";  // MV下载：

// The one failure the tool reports in its own words.
inline constexpr char kBadAddressLine[] =
    "\r\n"
    "\xb5\xd8\xd6\xb7\xc4\xda\xc8\xdd\xd3\xd0\xce\xf3\xa3\xac\xc7\xeb\xbc\xec\xb2\xe9"
    "\xba\xf3\xd6\xd8\xd0\xc2\xca\xe4\xc8\xeb\xa3\xa1\xa3\xa1\xa3\xa1";  // \r\n地址内容有误，请检查后重新输入！！！

// Window titles while a download runs and when it ends.
inline constexpr char kTitleStarted[] = "Zarvek-" "\xbf\xaa\xca\xbc\xcf\xc2\xd4\xd8" "...";  // Zarvek-开始下载...
inline constexpr char kTitleDone[] = "Zarvek-" "\xcf\xc2\xd4\xd8\xcd\xea\xb3\xc9" "!!!";  // Zarvek-下载完成!!!
inline constexpr char kTitleFailed[] = "Zarvek-" "\xcf\xc2\xd4\xd8\xca\xa7\xb0\xdc" "!!!";  // Zarvek-下载失败!!!
inline constexpr char kPercentSuffix[] = " %";

// Ends of the log line of a finished task, after the song name.
inline constexpr char kMp3Succeeded[] = ".mp3" "\xcf\xc2\xd4\xd8\xb3\xc9\xb9\xa6\xa3\xa1\xa3\xa1\xa3\xa1";  // .mp3下载成功！！！
inline constexpr char kMp4Succeeded[] = ".mp4" "\xcf\xc2\xd4\xd8\xb3\xc9\xb9\xa6\xa3\xa1\xa3\xa1\xa3\xa1";  // .mp4下载成功！！！
inline constexpr char kMp3Failed[] = ".mp3" "\xcf\xc2\xd4\xd8\xca\xa7\xb0\xdc\xa3\xa1\xa3\xa1\xa3\xa1";  // .mp3下载失败！！！
inline constexpr char kMp4Failed[] = ".mp4" "\xcf\xc2\xd4\xd8\xca\xa7\xb0\xdc\xa3\xa1\xa3\xa1\xa3\xa1";  // .mp4下载失败！！！

// Captions of the window's units.
inline constexpr char kWindowCaption[] = "Melquin";
inline constexpr char kAddressLabel[] = "\xb5\xd8\xd6\xb7\xa3\xba";      // 地址：
inline constexpr char kClearAddress[] = "\xc7\xe5\xbf\xd5\xb5\xd8\xd6\xb7";  // 清空地址
inline constexpr char kClearLog[] = "\xc7\xe5\xbf\xd5\xc8\xd5\xd6\xbe";      // 清空日志
inline constexpr char kDownload[] = "\xcf\xc2\xd4\xd8";                      // 下载
inline constexpr char kSongRadio[] = "\xb8\xe8\xc7\xfa";                     // 歌曲
inline constexpr char kVideoRadio[] = "M  V";
inline constexpr char kSongFont[] = "\xcb\xce\xcc\xe5";  // 宋体

}  // namespace texts
