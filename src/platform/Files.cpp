// File-system services.
#include "platform/Files.h"

#include <filesystem>
#include <fstream>
#include <system_error>

namespace zelk::platform {

// Errors from create_directories are swallowed in ec, and the result comes from is_directory
// alone, so a directory that already existed also returns true.
bool MakeDirectory(const std::string& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    return std::filesystem::is_directory(path, ec);
}

// Opening the file is the whole test; nothing is read.
bool FileReadable(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return in.is_open();
}

}  // namespace zelk::platform
