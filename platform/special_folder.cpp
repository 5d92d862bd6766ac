// Placeholder until the desktop lookup lands.
#include "platform/special_folder.h"

Text GetSpecialFolder(int) { return std::nullopt; }
