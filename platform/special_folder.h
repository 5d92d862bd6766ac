// Special folders of the current user.
#pragma once

#include "platform/text.h"

inline constexpr int kDesktopFolder = 3;

// The folder as GBK text ending in "/", or the missing text when there is
// no such folder or GBK cannot write its path.
Text GetSpecialFolder(int code);
