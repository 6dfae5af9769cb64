// OpcodeTable: registration with first-registered-wins, the lookups and the opcodes.txt listing.
// Main thread only.
#include "protocol/OpcodeTable.h"

#include <fstream>

namespace zelk {

// Only the first registration of a code enters the map, but every call appends to the list. The
// list can therefore hold a code twice, and its indexes count registrations rather than distinct
// codes.
void OpcodeTable::Register(std::unordered_map<uint16_t, OpcodeEntry>& map, std::vector<uint16_t>& list, uint16_t code,
                           const char* name, PacketHandler handler) {
    if (map.find(code) == map.end()) {
        OpcodeEntry entry;
        entry.code = code;
        entry.name = name != nullptr ? name : "";
        // Longer names are cut to kMaxName characters; a 150-character name keeps its first 101. A
        // null name is stored as empty.
        if (entry.name.size() > OpcodeEntry::kMaxName) entry.name.resize(OpcodeEntry::kMaxName);
        entry.handler = handler;
        map.emplace(code, std::move(entry));
    }
    list.push_back(code);
}

void OpcodeTable::RegisterClient(uint16_t code, const char* name, PacketHandler handler) {
    Register(client_, clientList_, code, name, handler);
}

void OpcodeTable::RegisterServer(uint16_t code, const char* name) {
    // Server entries never carry a handler.
    Register(server_, serverList_, code, name, nullptr);
}

const OpcodeEntry* OpcodeTable::FindClient(uint16_t code) const {
    auto it = client_.find(code);
    return it == client_.end() ? nullptr : &it->second;
}

const OpcodeEntry* OpcodeTable::FindServer(uint16_t code) const {
    auto it = server_.find(code);
    return it == server_.end() ? nullptr : &it->second;
}

// Because of duplicates, the same code can appear at more than one index.
bool OpcodeTable::ServerCode(size_t index, uint16_t& code) const {
    if (index >= serverList_.size()) return false;
    code = serverList_[index];
    return true;
}

bool OpcodeTable::WriteListing(const char* path) const {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out.is_open()) return false;
    // Entries are numbered from 1 in registration order; a duplicated code prints its
    // first-registered name at each of its positions.
    auto writeHalf = [&out](const std::vector<uint16_t>& list, const std::unordered_map<uint16_t, OpcodeEntry>& map) {
        for (size_t i = 0; i < list.size(); ++i) {
            auto it = map.find(list[i]);
            out << (i + 1) << '=' << (it != map.end() ? it->second.name : std::string()) << '\n';
        }
    };
    out << "FROM CLIENT!\n\n";
    writeHalf(clientList_, client_);
    out << "\n\nFROM SERVER!\n\n";
    writeHalf(serverList_, server_);
    out.flush();
    // Checking good() after the flush catches write errors that happened while buffering.
    return out.good();
}

// Both maps and both lists are emptied together, so registering again starts with consistent
// halves.
void OpcodeTable::Clear() {
    client_.clear();
    server_.clear();
    clientList_.clear();
    serverList_.clear();
}

}  // namespace zelk
