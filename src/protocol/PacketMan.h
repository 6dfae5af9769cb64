// PacketMan: the store of canned packets, every file under Data/Packets/ loaded once at start-up
// and handed out by file name (and the directory it was found in), whole or in pieces small
// enough for one NetPacket. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zelk {

class LogFile;

// One loaded file.
struct CannedPacket {
    std::string name;       // the file's name without its directory
    std::string directory;  // the path it was found under, ending in "/"
    std::vector<uint8_t> data;
    std::vector<uint8_t> piece;  // the piece last handed out by NextPiece
    bool hasPiece = false;       // a piece iteration is under way
    int32_t position = 0;        // bytes already handed out by NextPiece
    int32_t remaining = 0;       // bytes not yet handed out by NextPiece
    uint32_t size = 0;
};

class PacketMan {
public:
    // Directories nested deeper than this below the loaded one are refused (a link that
    // points back up would otherwise recurse without end).
    static constexpr int kMaxDepth = 16;

    // Messages go to log, or to the core log of Svc() when none is given.
    explicit PacketMan(LogFile* log = nullptr) : log_(log) {}
    PacketMan(const PacketMan&) = delete;
    PacketMan& operator=(const PacketMan&) = delete;

    // LoadPackets; a failure writes "Failed to load packets!" and returns -1. 0 on success.
    int Load(const std::string& directory);
    // Loads every file under directory (a path ending in "/"), subdirectories included.
    // 0; -1 the directory cannot be listed; -2 an entry could be neither read nor listed.
    int LoadPackets(const std::string& directory);

    // The directory that the lookups which follow must match (e.g. "Data/Packets/").
    void SetDirectory(const std::string& directory) { directory_ = directory; }
    const std::string& Directory() const { return directory_; }

    // The whole stored packet of that name in the current directory, or null. Every record
    // with that name, in any directory, writes the name to the log.
    const uint8_t* Find(const std::string& name, uint32_t& size);
    // The next piece of at most max bytes of that packet, or null once all of it was handed
    // out (the next call starts again from the beginning) or when it is not loaded. The piece
    // stays valid until the next call for the same packet. Finish one iteration (until null)
    // before starting another over the same packet.
    const uint8_t* NextPiece(const std::string& name, int16_t& length, int32_t max);

    // Frees every record.
    void Clear() { packets_.clear(); }

    const std::vector<CannedPacket>& Packets() const { return packets_; }
    size_t Count() const { return packets_.size(); }

private:
    int LoadTree(const std::string& directory, int depth);
    LogFile* Log() const;

    LogFile* log_;
    std::vector<CannedPacket> packets_;  // in loading order
    std::string directory_;
};

}  // namespace zelk
