#pragma once

#include <string>

// Windows only, free of Qt: the system's own folder chooser, asked directly.
// Qt's file dialog keeps its history in the registry, under a key shared by
// every Qt program, and offers no way to keep it out of there.

namespace quillow {

// Shows the system's folder chooser, modal to the native window `owner`,
// and gives the folder chosen as a file system path in the system's form
// (backslashes); empty when the user cancelled or the chooser could not be
// shown. Asks the system not to list the folder among recent items.
std::wstring choose_folder_natively(void* owner);

} // namespace quillow
