// Small file-system services used by start-up: directory creation, readability checks.
// Any thread.
#pragma once

#include <string>

namespace zelk::platform {

// Creates the directory (and its parents); true when it exists afterwards.
bool MakeDirectory(const std::string& path);
// True when the file can be opened for reading.
bool FileReadable(const std::string& path);

}  // namespace zelk::platform
