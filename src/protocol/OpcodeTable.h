// OpcodeTable: the message codes of the game-client protocol by name, in two halves: client-to-
// server messages with their handlers, and server-to-client messages named by list index.
// Filled once at start-up by PopulateOpcodeTable, read-only afterwards. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace zelk {

struct NetPacket;
struct Player;

// A client message handler: returns the bytes its message occupied, or -1 to drop the rest of
// the chunk.
using PacketHandler = int (*)(NetPacket&, Player*);

struct OpcodeEntry {
    static constexpr size_t kMaxName = 101;

    uint16_t code = 0;  // the first two bytes of the message as a little-endian number
    std::string name;
    PacketHandler handler = nullptr;  // client-to-server entries only
};

class OpcodeTable {
public:
    // Adds the code to the list; the map keeps the entry registered first for a code.
    void RegisterClient(uint16_t code, const char* name, PacketHandler handler);
    void RegisterServer(uint16_t code, const char* name);

    // Entry for a code, or null.
    const OpcodeEntry* FindClient(uint16_t code) const;
    const OpcodeEntry* FindServer(uint16_t code) const;

    // Code at an index of the server list; false (code untouched) beyond the list.
    bool ServerCode(size_t index, uint16_t& code) const;

    const std::vector<uint16_t>& ClientCodes() const { return clientList_; }
    const std::vector<uint16_t>& ServerCodes() const { return serverList_; }

    // Writes the numbered name lists ("FROM CLIENT!" and "FROM SERVER!"); false if the file
    // could not be written.
    bool WriteListing(const char* path) const;

    void Clear();

private:
    static void Register(std::unordered_map<uint16_t, OpcodeEntry>& map, std::vector<uint16_t>& list, uint16_t code,
                         const char* name, PacketHandler handler);

    std::unordered_map<uint16_t, OpcodeEntry> client_;
    std::unordered_map<uint16_t, OpcodeEntry> server_;
    std::vector<uint16_t> clientList_;
    std::vector<uint16_t> serverList_;
};

}  // namespace zelk
