// ProcessICPackets: cuts the chunks received from the login server into messages and carries
// out each message. A message cut across receive chunks is held in the link state until the
// rest has arrived; a chunk holding more than one message is handled one message at a time.
// Main thread only.
#include "app/ProcessICPackets.h"

#include <cstring>
#include <memory>
#include <vector>

#include "app/ICHooks.h"
#include "common/CoreLogAt.h"
#include "common/LogFile.h"
#include "common/Services.h"
#include "common/Settings.h"
#include "login/ICLink.h"
#include "net/NetPacket.h"
#include "net/Server.h"
#include "protocol/FieldReaders.h"
#include "protocol/Opcodes.h"
#include "protocol/PacketWriter.h"
#include "world/Player.h"
#include "world/PlayerMap.h"

namespace zelk {

namespace {

constexpr const char* kSourceModule = ".\\src\\ProcessICPackets";
constexpr size_t kCommandBuffer = 251;  // a remote command line with its terminator
constexpr size_t kCommandTextOffset = 4;
constexpr int16_t kDisconnectClose = 1;

void SetStopFlag() {
    if (ProcessFlags* flags = Svc().flags) flags->stop.store(true);
}

// Close a game connection in a later pass (the Server's disconnect timer with delay 0).
void ScheduleClose(uint16_t connectionId) {
    Server* game = Svc().gameServer;
    if (game == nullptr) return;
    NetPacket request;
    request.connectionId = kDisconnectClose;
    request.length = 0;  // delay in ms
    request.time = connectionId;
    game->ScheduleDisconnect(request);
}

// The first announced Player of the account. Connections that were never announced carry
// account 0 and must not be taken for an account's player.
Player* FindPlayerByAccount(uint32_t accountId) {
    PlayerMap* players = Svc().players;
    if (players == nullptr) return nullptr;
    for (auto& [id, player] : *players) {
        if (player.announced != 0 && player.accountId == accountId) return &player;
    }
    return nullptr;
}

Player* FindAnnouncedConnection(uint16_t connectionId, const char* what) {
    PlayerMap* players = Svc().players;
    Player* player = players != nullptr ? players->FindPlayer(connectionId) : nullptr;
    if (player == nullptr) {
        // The client left between its verification and the announcement.
        if (LogFile* log = CoreLogAt(kSourceModule, "ProcessICPackets", __LINE__)) {
            log->Info("Ignored %s for connection %u: no such player.", what, connectionId);
        }
    }
    return player;
}

void AnnounceForCreation(const uint8_t* payload, const uint8_t* end) {
    uint16_t connectionId = 0;
    uint32_t accountId = 0;
    ReadU16(payload, end, connectionId);
    ReadU32(payload + 2, end, accountId);
    Player* player = FindAnnouncedConnection(connectionId, "character creation announcement");
    if (player == nullptr) return;
    const bool counted = player->announced != 0;
    player->accountId = accountId;
    player->announced = 1;
    const int profession = BeginCharacterCreation(*player);
    if (LogFile* log = Svc().coreLog) log->Info("Prof: %d", profession);
    // A repeated announcement of the same player restarts creation; it is still one player.
    if (!counted) PlayerCountUp();
}

void AnnounceWithCharacter(const uint8_t* payload, const uint8_t* end) {
    uint16_t loginPlayerId = 0, connectionId = 0, zoneId = 0;
    uint32_t accountId = 0, characterId = 0, announcementValue = 0;
    ReadU16(payload, end, loginPlayerId);
    ReadU16(payload + 8, end, connectionId);
    ReadU32(payload + 10, end, accountId);
    ReadU16(payload + 14, end, zoneId);
    ReadU32(payload + 16, end, characterId);
    ReadU32(payload + 20, end, announcementValue);
    Player* player = FindAnnouncedConnection(connectionId, "player announcement");
    if (player == nullptr) return;
    if (player->character != nullptr || player->pendingQuery != 0) {
        // A second announcement must not rewrite a player that is loading or in the world.
        if (LogFile* log = CoreLogAt(kSourceModule, "ProcessICPackets", __LINE__)) {
            log->Warning("Ignored a repeated announcement for connection %u: the player is already loading or in the game.",
                         static_cast<unsigned>(connectionId));
        }
        return;
    }
    const bool counted = player->announced != 0;
    player->loginPlayerId = loginPlayerId;
    player->announced = 1;
    player->characterId = characterId;
    player->accountId = accountId;
    player->announcementValue = announcementValue;
    player->zoneId = zoneId;
    StartPlayerLoad(*player);
    if (!counted) PlayerCountUp();
}

void RemoteCommand(const uint8_t* message, size_t size) {
    const uint16_t issuerId = ReadU16(message + 2);
    const size_t textLength = size - kCommandTextOffset;
    if (textLength >= kCommandBuffer) {
        // A cut line could name another target or amount than the operator wrote: refuse it.
        if (LogFile* log = CoreLogAt(kSourceModule, "ProcessICPackets", __LINE__)) {
            log->Warning("Refused a remote command of %zu characters (at most %zu)!", textLength, kCommandBuffer - 1);
        }
        if (static_cast<int16_t>(issuerId) >= 1) {
            SendCommandReply(issuerId, "Command buffer too long!");
            SendCommandReply(issuerId, "TERMINATOR");
        }
        return;
    }
    char line[kCommandBuffer] = {};
    std::memcpy(line, message + kCommandTextOffset, textLength);
    RunRemoteCommand(line, issuerId);
}

void Redirect(const uint8_t* payload) {
    const uint16_t connectionId = ReadU16(payload);
    PlayerMap* players = Svc().players;
    Player* player = players != nullptr ? players->FindPlayer(connectionId) : nullptr;
    Server* game = Svc().gameServer;
    if (player == nullptr || game == nullptr) return;
    player->flags |= PlayerFlags::Dispatched;

    // Offsets 2..25 form an IPv4 socket address: family 2, port 6112 in network order, the
    // address and zero padding.
    PacketWriter writer;
    writer.PutCode(ServerOp::DISPATCH);
    writer.Put16(2);
    writer.Put8(0x17);
    writer.Put8(0xE0);
    writer.Write(payload + 4, 4);
    writer.Fill(0, 16);
    writer.Put32(ReadU32(payload + 8));
    writer.Put8(0);
    writer.Put16(ReadU16(payload + 2));
    writer.Put8(0);
    writer.Put32(ReadU32(payload + 12));
    SendInChunks(writer, static_cast<int16_t>(connectionId), *game);
}

// Payload bytes each incoming type reads (0 for the types without payload).
size_t NeededPayload(uint8_t type) {
    switch (type) {
        case ICIn::CloseConnection:
            return 2;
        case ICIn::AnnounceForCreation:
            return 6;
        case ICIn::AnnounceWithCharacter:
            return 24;
        case ICIn::RemoteCommand:
            return 2;
        case ICIn::KickAccount:
            return 8;
        case ICIn::CloseAccount:
            return 4;
        case ICIn::Redirect:
            return 16;
        default:
            return 0;
    }
}

// Hands the chunk's bytes to the link's hold, or joins held bytes with them.
struct ChunkBytes {
    const uint8_t* data = nullptr;
    size_t size = 0;
    std::vector<uint8_t> joined;  // held bytes followed by the chunk, when there were any
};

ChunkBytes TakeBytes(ICLink& link, const NetPacket& chunk) {
    ChunkBytes bytes;
    std::vector<uint8_t>& held = link.HeldBytes();
    const auto length = static_cast<size_t>(chunk.length);
    if (held.empty()) {
        bytes.data = chunk.data;
        bytes.size = length;
        return bytes;
    }
    bytes.joined.swap(held);
    bytes.joined.insert(bytes.joined.end(), chunk.data, chunk.data + length);
    bytes.data = bytes.joined.data();
    bytes.size = bytes.joined.size();
    return bytes;
}

// Puts every set-aside entry back at the front of the receive queue, first entry first.
void RequeueSetAside(Server& ic, ICLink& link) {
    std::vector<NetPacket>& list = link.SetAside();
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        std::unique_ptr<uint8_t[]> owned(it->data);  // RequeueFront copies and clears data
        ic.RequeueFront(*it);
    }
    list.clear();
}

void HandleChunk(Server& ic, ICLink& link, NetPacket& chunk) {
    if (chunk.length == PKT_CLOSED) {
        if (LogFile* log = CoreLogAt(kSourceModule, "ProcessICPackets", __LINE__)) {
            log->Error("Lost the link to the Login Server!");
        }
        link.Reset();
        SetStopFlag();
        return;
    }
    if (chunk.length <= 0 || chunk.data == nullptr) return;  // no other event concerns the link

    ChunkBytes bytes = TakeBytes(link, chunk);
    const size_t declared = bytes.size >= kICHeaderSize ? bytes.data[1] + kICHeaderSize : kICMaxMessage + 1;
    if (bytes.size < declared) {
        // The rest of the message is still on its way: keep the start and join it with the
        // next chunk, rather than handing the same bytes back to be taken again.
        link.HeldBytes().assign(bytes.data, bytes.data + bytes.size);
        if (LogFile* log = Svc().coreLog) log->Info("Holding due to low size: ");
        return;
    }
    if (bytes.size > declared) {
        const size_t rest = bytes.size - declared;
        NetPacket aside;
        aside.connectionId = chunk.connectionId;
        aside.data = new uint8_t[rest];
        std::memcpy(aside.data, bytes.data + declared, rest);
        aside.length = static_cast<int16_t>(rest);
        aside.time = 0;
        link.SetAside().push_back(aside);
        if (LogFile* log = Svc().coreLog) log->Info("Holding due to high size!");
    }
    HandleICMessage(bytes.data, declared);
    RequeueSetAside(ic, link);
}

}  // namespace

void HandleICMessage(const uint8_t* message, size_t size) {
    if (size < kICHeaderSize) return;
    const uint8_t type = message[0];
    const uint8_t* payload = message + kICHeaderSize;
    const uint8_t* end = message + size;
    if (type < ICIn::AskAuthorization || type > ICIn::Redirect) {
        if (LogFile* log = CoreLogAt(kSourceModule, "ProcessICPackets", __LINE__)) {
            log->Warning("Unknown IC packet: %X %X", type, message[1]);
            log->DumpPacket(message, size);
        }
        return;
    }
    if (size - kICHeaderSize < NeededPayload(type)) {
        if (LogFile* log = CoreLogAt(kSourceModule, "ProcessICPackets", __LINE__)) {
            log->Warning("Short IC packet: type %u with %zu payload bytes!", type, size - kICHeaderSize);
            log->DumpPacket(message, size);
        }
        return;
    }

    switch (type) {
        case ICIn::AskAuthorization:
            SendAuthorization();
            break;
        case ICIn::Authorized:
            if (LogFile* log = Svc().coreLog) log->Success("Authorized with the Login Server");
            break;
        case ICIn::Refused:
            if (LogFile* log = CoreLogAt(kSourceModule, "ProcessICPackets", __LINE__)) {
                log->Error("Incorrect authorization password! Shutting down...");
            }
            SetStopFlag();
            break;
        case ICIn::CloseConnection:
            ScheduleClose(ReadU16(payload));
            break;
        case ICIn::AnnounceForCreation:
            AnnounceForCreation(payload, end);
            break;
        case ICIn::AnnounceWithCharacter:
            AnnounceWithCharacter(payload, end);
            break;
        case ICIn::RemoteCommand:
            RemoteCommand(message, size);
            break;
        case ICIn::KickAccount: {
            Player* player = FindPlayerByAccount(ReadU32(payload));
            Server* game = Svc().gameServer;
            if (player != nullptr && game != nullptr && ReadU32(payload + 4) == 1) {
                game->Kick(static_cast<int16_t>(player->connectionId));
            }
            break;
        }
        case ICIn::CloseAccount:
            if (Player* player = FindPlayerByAccount(ReadU32(payload))) ScheduleClose(player->connectionId);
            break;
        case ICIn::Redirect:
            Redirect(payload);
            break;
        default:
            break;
    }
}

void ProcessICPackets() {
    Server* ic = Svc().icClient;
    ICLink* link = Svc().icLink;
    if (ic == nullptr || link == nullptr) return;
    NetPacket chunk;
    // Ends: every pass through takes one entry, and an entry handed back is always shorter
    // than the chunk it came from.
    while (ic->NextReceived(chunk) == 0) {
        HandleChunk(*ic, *link, chunk);
        FreePacketData(chunk);
    }
}

}  // namespace zelk
