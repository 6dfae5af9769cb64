// DispatchClientPackets: connection events, message framing across receive chunks, and the
// handler calls with their consumed counts. Main thread only.
//
// A chunk is taken to begin with a message. The bytes of a message whose end has not arrived
// yet are held in the Player and put in front of the connection's next chunk, so a message
// is handed to its handler only once it is whole. A handler's result says how many bytes it
// used; whatever follows goes back to the front of the queue as a chunk of its own.
#include "world/DispatchClientPackets.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/LogFile.h"
#include "common/Services.h"
#include "net/NetPacket.h"
#include "net/Server.h"
#include "protocol/ClientMessageLength.h"
#include "protocol/FieldReaders.h"
#include "protocol/OpcodeTable.h"
#include "world/LeavingSteps.h"
#include "world/Player.h"
#include "world/PlayerMap.h"

namespace zelk {

namespace {

constexpr const char* kModule = ".\\src\\DispatchClientPackets";
constexpr uint8_t kPingTag = 1;  // PKT_SENT of a ping packet

struct Context {
    Server& server;
    PlayerMap& players;
    const OpcodeTable* opcodes;
    LogFile* log;
};

void Hold(Context& c, Player& player, const uint8_t* bytes, size_t size) {
    if (size > static_cast<size_t>(kMaxClientMessage)) {
        // Cannot happen while ClientMessageLength bounds every message; never grow without end.
        if (c.log != nullptr) {
            c.log->SetLocation(kModule, "DispatchClientPackets", __LINE__);
            c.log->Warning("Dropped %d held bytes of connection %d!", static_cast<int>(size),
                           static_cast<int>(player.connectionId));
        }
        return;
    }
    player.heldBytes.assign(bytes, bytes + size);
}

// One chunk of received bytes; the caller frees the chunk's buffer.
void DispatchChunk(Context& c, const NetPacket& chunk) {
    Player* player = c.players.FindPlayer(static_cast<uint16_t>(chunk.connectionId));
    if (player == nullptr || chunk.data == nullptr || chunk.length <= 0) return;

    // Put the held start of a message in front of this chunk.
    std::vector<uint8_t> joined;
    uint8_t* bytes = chunk.data;
    size_t size = static_cast<size_t>(chunk.length);
    if (!player->heldBytes.empty()) {
        joined.swap(player->heldBytes);
        joined.insert(joined.end(), chunk.data, chunk.data + chunk.length);
        bytes = joined.data();
        size = joined.size();
        if (size > static_cast<size_t>(INT16_MAX)) {
            // Receive chunks are far smaller; a record this long cannot be handed on.
            if (c.log != nullptr) {
                c.log->SetLocation(kModule, "DispatchClientPackets", __LINE__);
                c.log->Warning("Dropped %d bytes from connection %d!", static_cast<int>(size),
                               static_cast<int>(chunk.connectionId));
            }
            return;
        }
    }
    if (size < 2) {
        Hold(c, *player, bytes, size);  // TCP may cut even the code in two
        return;
    }

    const uint16_t code = ReadU16(bytes);
    const OpcodeEntry* entry = c.opcodes != nullptr ? c.opcodes->FindClient(code) : nullptr;
    if (entry == nullptr) {
        // Its length is unknown, so nothing after it can be found either.
        if (c.log != nullptr) c.log->DumpPacket(bytes, size);
        return;
    }
    const ClientOp::Position position = ClientPositionByName(entry->name.c_str());
    // A code under a name of no known message: only its code can be framed.
    const int32_t needed = position < ClientOp::COUNT ? ClientMessageLength(position, bytes, size) : 2;
    if (needed == kMessageTooLong) {
        if (c.log != nullptr) {
            c.log->SetLocation(kModule, "DispatchClientPackets", __LINE__);
            c.log->Warning("Dropped %d bytes from connection %d: %s declares more than %d bytes!",
                           static_cast<int>(size), static_cast<int>(chunk.connectionId), entry->name.c_str(),
                           static_cast<int>(kMaxClientMessage));
        }
        return;
    }
    if (needed == kMessageNeedsMoreBytes || size < static_cast<size_t>(needed)) {
        Hold(c, *player, bytes, size);
        return;
    }

    int result = 0;
    if (entry->handler == nullptr) {
        if (c.log != nullptr) {
            c.log->Info("No handler found for %s", entry->name.c_str());
            c.log->DumpPacket(bytes, static_cast<size_t>(needed));
        }
        result = needed;  // its length is known: the messages behind it still count
    } else {
        NetPacket message = chunk;
        message.data = bytes;
        message.length = static_cast<int16_t>(size);
        result = entry->handler(message, player);
    }

    if (result == -1) return;
    if (result <= 0 || static_cast<size_t>(result) > size) {
        // 0 would hand the same bytes to the same handler without end; more than there is
        // leaves nothing sound to go on with.
        if (c.log != nullptr) {
            c.log->SetLocation(kModule, "DispatchClientPackets", __LINE__);
            c.log->Warning("The handler for %s used %d of %d bytes: the rest of the packet is dropped!",
                           entry->name.c_str(), result, static_cast<int>(size));
        }
        return;
    }
    // A handler that reports less than its message (LOGOUT reports 1 of its 2 code bytes)
    // leaves only the unread end of that message, which is no message: the rest starts
    // behind the whole message.
    const size_t restAt = std::max(static_cast<size_t>(result), static_cast<size_t>(needed));
    if (restAt < size) {
        NetPacket rest;
        rest.connectionId = chunk.connectionId;
        rest.data = bytes + restAt;
        rest.length = static_cast<int16_t>(size - restAt);
        rest.time = 0;
        rest.tag = 0;
        rest.flags = 0;
        c.server.RequeueFront(rest);  // copies the bytes
    }
}

void Closed(Context& c, int16_t connectionId) {
    Player* player = c.players.FindPlayer(static_cast<uint16_t>(connectionId));
    // A connection that closed in the pass that accepted it never had its opening seen.
    if (player == nullptr) return;
    LeavingSteps(*player);
    c.players.Erase(static_cast<uint16_t>(connectionId));  // held bytes go with it
}

}  // namespace

int DispatchClientPackets(DispatchPreamble preamble) {
    Services& svc = Svc();
    if (svc.gameServer == nullptr || svc.players == nullptr) return 0;
    Context c{*svc.gameServer, *svc.players, svc.opcodes, svc.coreLog};

    if (preamble != nullptr) {
        for (auto& [id, player] : c.players) preamble(player);
    }

    NetPacket packet;
    while (c.server.NextReceived(packet) == 0) {
        switch (packet.length) {
            case PKT_SENT:
                if (packet.tag == kPingTag) {
                    if (Player* player = c.players.FindPlayer(static_cast<uint16_t>(packet.connectionId))) {
                        player->pingSentAt = packet.time;
                    }
                }
                break;
            case PKT_OPENED:
                c.players.Insert(static_cast<uint16_t>(packet.connectionId));
                break;
            case PKT_CLOSED:
                Closed(c, packet.connectionId);
                break;
            default:
                if (packet.length > 0) DispatchChunk(c, packet);
                break;
        }
        if (packet.length > 0 && packet.data != nullptr) FreePacketData(packet);
        packet = NetPacket{};
    }
    return 0;
}

}  // namespace zelk
