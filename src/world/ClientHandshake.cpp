// CLIENT_SEED and VERIFY_CLIENT handlers. They reach the servers and the core log through
// Svc(). Main thread only.
#include "world/ClientHandshake.h"

#include "common/LogFile.h"
#include "common/Services.h"
#include "login/ICLink.h"
#include "net/CipherState.h"
#include "net/NetPacket.h"
#include "net/Server.h"
#include "protocol/FieldReaders.h"
#include "protocol/PacketWriter.h"
#include "world/Player.h"

namespace zelk {

namespace {

constexpr const char* kModule = ".\\src\\ClientHandshake";
constexpr size_t kVerifyValue1At = 12;
constexpr size_t kVerifyValue2At = 20;

}  // namespace

int ClientSeedHandler(NetPacket& packet, Player* player) {
    Server* gameServer = Svc().gameServer;
    if (gameServer != nullptr) {
        // Every connection runs the cipher with an all-zero table, which leaves bytes as they
        // are; the toggle is queued first, so SERVER_SEED is the first packet sent through it.
        gameServer->SetEncryptionState(packet.connectionId, CipherState{});

        PacketWriter writer;
        writer.PutCode(ServerOp::SERVER_SEED);
        writer.Fill(0, 20);
        NetPacket answer;
        answer.connectionId = packet.connectionId;
        answer.data = writer.Finish(answer.length);
        answer.flags = PKT_FLAG_OWNED;
        if (answer.data != nullptr) gameServer->QueueSend(answer);
    }
    if (player != nullptr) player->encrypted = 1;
    if (LogFile* log = Svc().coreLog) log->Info("Encrypted connection established!");
    return kClientSeedLength;
}

int VerifyClientHandler(NetPacket& packet, Player* player) {
    uint32_t value1 = 0;
    uint32_t value2 = 0;
    const bool whole = packet.data != nullptr && packet.length >= static_cast<int>(kVerifyValue2At + 4) &&
                       ReadU32(packet.data + kVerifyValue1At, packet.data + packet.length, value1) &&
                       ReadU32(packet.data + kVerifyValue2At, packet.data + packet.length, value2);
    if (!whole) {
        if (LogFile* log = Svc().coreLog) {
            log->SetLocation(kModule, "VerifyClientHandler", __LINE__);
            log->Warning("VERIFY_CLIENT of %d bytes is too short!", static_cast<int>(packet.length));
        }
        return -1;
    }
    if (player != nullptr) {
        player->verifyValue1 = value1;
        player->verifyValue2 = value2;
    }
    // The login server checks the values and then announces the player or closes the
    // connection; nothing is answered to the client here.
    SendVerification(value1, value2, static_cast<uint16_t>(packet.connectionId));
    return kVerifyClientLength;
}

void AddHandshakeHandlers(ClientHandlers& handlers) {
    handlers[ClientOp::VERIFY_CLIENT] = &VerifyClientHandler;
    handlers[ClientOp::CLIENT_SEED] = &ClientSeedHandler;
}

}  // namespace zelk
