// The run time's own texts, as GBK bytes like every text of the tool; the
// comment beside each one is its text.
#pragma once

namespace runtime_texts {

inline constexpr char kErrorCaption[] = "\xb4\xed\xce\xf3";  // 错误
inline constexpr char kErrorHead[] = "\xd4\xcb\xd0\xd0\xca\xb1\xb3\xf6\xb4\xed\x21" "\r\n\r\n";  // 运行时出错!\r\n\r\n
inline constexpr char kErrorCode[] = "\xb4\xed\xce\xf3\xb4\xfa\xc2\xeb\xa3\xba";  // 错误代码：
inline constexpr char kErrorMessage[] = "\xb4\xed\xce\xf3\xd0\xc5\xcf\xa2\xa3\xba";  // 错误信息：

inline constexpr char kLayoutsUnreadable[] =
    "\xd4\xd8\xc8\xeb\xb4\xb0\xbf\xda\xc4\xa3\xb0\xe5\xca\xfd\xbe\xdd\xb6\xce\xb3\xf6\xb4\xed\x21";  // 载入窗口模板数据段出错!
inline constexpr char kWindowLoadFailed[] = "\xd4\xd8\xc8\xeb\xc6\xf4\xb6\xaf\xb4\xb0\xbf\xda\xca\xa7\xb0\xdc";  // 载入启动窗口失败
inline constexpr char kWindowNotLoaded[] =
    "\xce\xb4\xd4\xd8\xc8\xeb\xd3\xfb\xb7\xc3\xce\xca\xb4\xb0\xbf\xda\xd7\xe9\xbc\xfe\xcb\xf9\xd4\xda\xb5\xc4\xb4\xb0"
    "\xbf\xda";  // 未载入欲访问窗口组件所在的窗口

// A failed allocation: the first text, the bytes asked for in decimal, the second.
inline constexpr char kAllocationFailedBefore[] = "\xb7\xd6\xc5\xe4 ";  // 分配
inline constexpr char kAllocationFailedAfter[] = " \xd7\xd6\xbd\xda\xc4\xda\xb4\xe6\xca\xa7\xb0\xdc\x21";  // 字节内存失败!
// The same when the size is not known: a std::bad_alloc from a library.
inline constexpr char kAllocationFailed[] = "\xb7\xd6\xc5\xe4\xc4\xda\xb4\xe6\xca\xa7\xb0\xdc\x21";  // 分配内存失败!

// The face of the kit's default font.
inline constexpr char kDefaultFontFace[] = "\xcb\xce\xcc\xe5";  // 宋体

}  // namespace runtime_texts
