// PacketMan: loading the canned packet files and handing them out whole or in pieces.
// Main thread only.
#include "protocol/PacketMan.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>
#include <system_error>

#include "common/LogFile.h"
#include "common/Services.h"

namespace zelk {

namespace {

// Module label handed to the log's SetLocation with each error.
constexpr const char* kModule = "..\\src\\PacketMan";

// Reads a whole file; false when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) return false;
    in.seekg(0, std::ios::end);
    const std::streamoff end = in.tellg();
    // tellg gives -1 on failure. Files above the int32 maximum are refused, so later casts of the
    // size to int32_t in NextPiece cannot overflow.
    if (end < 0 || end > std::numeric_limits<int32_t>::max()) return false;
    in.seekg(0, std::ios::beg);
    out.resize(static_cast<size_t>(end));
    if (end > 0) in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(end));
    // For an empty file nothing is read, so success then depends only on the stream not being bad.
    return static_cast<bool>(in) || (end == 0 && !in.bad());
}

}  // namespace

LogFile* PacketMan::Log() const {
    // The packet manager's own log is preferred, then the core log; either may be null, so every
    // caller checks.
    return log_ != nullptr ? log_ : Svc().coreLog;
}

int PacketMan::Load(const std::string& directory) {
    if (LoadPackets(directory) < 0) {
        if (LogFile* log = Log()) {
            log->SetLocation(kModule, "PacketMan::Load", __LINE__);
            log->Error("Failed to load packets!");
        }
        return -1;
    }
    return 0;
}

int PacketMan::LoadPackets(const std::string& directory) {
    return LoadTree(directory, 0);
}

int PacketMan::LoadTree(const std::string& directory, int depth) {
    namespace fs = std::filesystem;
    LogFile* log = Log();
    // Each nested directory adds one to depth; beyond kMaxDepth, the whole load fails.
    if (depth > kMaxDepth) {
        if (log != nullptr) {
            log->SetLocation(kModule, "PacketMan::LoadPackets", __LINE__);
            log->Error("Packet directories nested too deeply: %s", directory.c_str());
        }
        return -1;
    }

    std::error_code ec;
    // A directory that cannot be opened fails this level with -1.
    fs::directory_iterator it(directory, ec);
    if (ec) {
        if (log != nullptr) {
            log->SetLocation(kModule, "PacketMan::LoadPackets", __LINE__);
            log->Error("Directory for packets does not exist!");
        }
        return -1;
    }

    // Iteration errors are not thrown: they break the loop and are reported after it.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().string();
        // Names beginning with '.' or '#' are skipped, which also keeps out "." and "..".
        if (name.empty() || name[0] == '.' || name[0] == '#') continue;
        // The name is appended directly, so directory must already end in a separator; recursive
        // calls add "/".
        const std::string path = directory + name;

        std::error_code typeError;
        // typeError is not checked; a false result simply means the entry is tried as a file.
        const bool isDirectory = it->is_directory(typeError);
        std::vector<uint8_t> bytes;
        // Anything that is not a readable file is retried as a directory. A failure aborts the
        // whole load with -2, but packets loaded so far stay in packets_.
        if (isDirectory || !ReadWholeFile(path, bytes)) {
            // Not a readable file: it must be a directory, or the whole load fails.
            if (LoadTree(path + "/", depth + 1) < 0) {
                if (log != nullptr) {
                    log->SetLocation(kModule, "PacketMan::LoadPackets", __LINE__);
                    log->Error("Failed to load file: %s", name.c_str());
                }
                return -2;
            }
            continue;
        }
        if (bytes.empty()) {
            // A zero-length piece could never be sent and would hold back later packets.
            if (log != nullptr) {
                log->SetLocation(kModule, "PacketMan::LoadPackets", __LINE__);
                log->Warning("Skipped empty packet file: %s", name.c_str());
            }
            continue;
        }
        // A first byte of '#' marks the file as a disabled packet.
        if (bytes[0] == '#') continue;  // a disabled packet

        CannedPacket packet;
        packet.name = name;
        // The directory is stored with its trailing separator; Find and NextPiece match it against
        // directory_ as an exact string.
        packet.directory = directory;
        packet.size = static_cast<uint32_t>(bytes.size());
        packet.data = std::move(bytes);
        packets_.push_back(std::move(packet));
        if (log != nullptr)
            log->Success("Loaded: %s Size: %d bytes", name.c_str(), static_cast<int>(packets_.back().size));
    }
    if (ec) {
        if (log != nullptr) {
            log->SetLocation(kModule, "PacketMan::LoadPackets", __LINE__);
            log->Error("Directory for packets does not exist!");
        }
        return -1;
    }
    return 0;
}

// Returns the data of the first packet with this name in directory_, or null with size untouched.
// The pointer stays valid only until packets_ grows.
const uint8_t* PacketMan::Find(const std::string& name, uint32_t& size) {
    LogFile* log = Log();
    for (CannedPacket& packet : packets_) {
        if (packet.name != name) continue;
        // Every name match is logged, including matches in other directories that are not
        // returned.
        if (log != nullptr) log->Info("%s", name.c_str());
        if (packet.directory == directory_) {
            size = packet.size;
            return packet.data.data();
        }
    }
    return nullptr;
}

// Each packet keeps its own iteration state. For size 100 and max 40, successive calls give 40, 40
// and 20 bytes, then null with length 0, and the next call starts over.
const uint8_t* PacketMan::NextPiece(const std::string& name, int16_t& length, int32_t max) {
    auto it = std::find_if(packets_.begin(), packets_.end(),
                           [&](const CannedPacket& p) { return p.name == name && p.directory == directory_; });
    if (it == packets_.end()) return nullptr;
    CannedPacket& packet = *it;

    if (packet.hasPiece) {
        // The previous piece is discarded here, so a pointer from the last call must not be used
        // after this one.
        packet.piece.clear();
        if (packet.remaining == 0 || max <= 0) {
            // The iteration is over; the next call starts again from the beginning.
            length = 0;
            packet.hasPiece = false;
            return nullptr;
        }
    } else {
        // A fresh iteration with max <= 0 returns null without setting length.
        if (max <= 0) return nullptr;
        packet.remaining = static_cast<int32_t>(packet.size);
        packet.position = 0;
    }

    // The int16 maximum caps each piece so the length fits the int16_t out-parameter.
    const int32_t n = std::min({max, packet.remaining, static_cast<int32_t>(std::numeric_limits<int16_t>::max())});
    // The piece is a copy of the data range, and the returned pointer lasts until the next call
    // for this packet.
    packet.piece.assign(packet.data.begin() + packet.position, packet.data.begin() + packet.position + n);
    packet.position += n;
    packet.remaining -= n;
    packet.hasPiece = true;
    length = static_cast<int16_t>(n);
    return packet.piece.data();
}

}  // namespace zelk
