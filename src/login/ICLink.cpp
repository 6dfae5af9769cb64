// The messages the game server sends to the login server, and the link state. Every message
// is framed by BuildICMessage and queued on ICClient for its one connection. Main thread only.
#include "login/ICLink.h"

#include <cstring>

#include "common/CoreLogAt.h"
#include "common/LogFile.h"
#include "common/Services.h"
#include "common/Settings.h"
#include "common/Sha256.h"
#include "net/Server.h"

namespace zelk {

namespace {

// Module name passed to CoreLogAt for every warning in this file.
constexpr const char* kSourceModule = ".\\src\\ICLink";

// Little-endian: 0x1234 is written as the bytes 34 12.
void Put16(uint8_t* p, uint16_t value) {
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
}

// Little-endian, lowest byte first: 0x01020304 is written as 04 03 02 01.
void Put32(uint8_t* p, uint32_t value) {
    for (int k = 0; k < 4; ++k) {
        p[k] = static_cast<uint8_t>(value >> (8 * k));
    }
}

void LinkWarning(const char* function, int line, const char* text) {
    // When CoreLogAt returns null, the warning is dropped.
    if (LogFile* log = CoreLogAt(kSourceModule, function, line)) log->Warning("%s", text);
}

// Frames the payload and queues it.
int SendMessage(uint8_t type, const uint8_t* payload, size_t n) {
    // The buffer fits the largest message. Callers must keep n within kICMaxPayload, because the
    // length byte is n cast to uint8_t.
    uint8_t message[kICMaxMessage];
    const size_t length = BuildICMessage(type, payload, static_cast<uint8_t>(n), message);
    return QueueICMessage(message, length);
}

void SendPlayerCount(int16_t count) {
    uint8_t payload[2];
    Put16(payload, static_cast<uint16_t>(count));
    SendMessage(ICOut::PlayerCount, payload, sizeof(payload));
}

}  // namespace

// The header is the type byte and then the length byte, followed by the payload. For example, type
// 4 with a 2-byte payload gives a 4-byte message.
size_t BuildICMessage(uint8_t type, const uint8_t* payload, uint8_t n, uint8_t* out) {
    out[0] = type;
    out[1] = n;
    if (n > 0) {
        std::memcpy(out + kICHeaderSize, payload, n);
    }
    return static_cast<size_t>(n) + kICHeaderSize;
}

int16_t ICLink::IncrementPlayerCount() {
    // The step goes through uint16_t so that 32767 plus one becomes -32768 without signed
    // overflow, matching the 16-bit wire field.
    playerCount_ = static_cast<int16_t>(static_cast<uint16_t>(playerCount_) + 1u);
    return playerCount_;
}

int16_t ICLink::DecrementPlayerCount() {
    // 0 minus one goes through 65535 and comes back as -1.
    playerCount_ = static_cast<int16_t>(static_cast<uint16_t>(playerCount_) - 1u);
    return playerCount_;
}

void ICLink::Reset() {
    // Each set-aside entry's data belongs to this list, so the buffers are freed before the
    // entries are dropped.
    for (NetPacket& packet : setAside_) {
        FreePacketData(packet);
    }
    setAside_.clear();
    held_.clear();
    // shrink_to_fit also gives back the capacity of a large held message.
    held_.shrink_to_fit();
}

int QueueICMessage(const uint8_t* message, size_t length) {
    Server* link = Svc().icClient;
    // -1 covers both a missing icClient and a client that has no connection, since
    // ClientConnectionId reports -1 in either case.
    const int16_t connectionId = link != nullptr ? link->ClientConnectionId() : -1;
    if (connectionId < 0) {
        LinkWarning("QueueICMessage", __LINE__, "No connection to the Login Server: message dropped!");
        return -1;
    }
    NetPacket packet;
    packet.connectionId = connectionId;
    packet.data = const_cast<uint8_t*>(message);  // QueueSend copies the bytes
    // A framed message is at most kICMaxMessage (257) bytes, which always fits the int16_t length.
    packet.length = static_cast<int16_t>(length);
    packet.flags = 0;
    return link->QueueSend(packet);
}

int SendAuthorization() {
    const Settings* settings = Svc().settings;
    if (settings == nullptr) {
        LinkWarning("SendAuthorization", __LINE__, "No settings: authorization not sent!");
        return -1;
    }
    uint8_t payload[kAuthorizationPayload];
    Sha256Digest digest{};
    // strnlen is bounded by the field size, so a password that fills the whole field is hashed in
    // full, and no terminator is ever hashed.
    const size_t passLength = strnlen(settings->gameServPass, sizeof(settings->gameServPass));
    if (!Sha256(settings->gameServPass, passLength, digest)) {
        LinkWarning("SendAuthorization", __LINE__, "SHA-256 failed: authorization not sent!");
        return -1;
    }
    // The payload layout is digest at 0..31, address at 32..35 and MaxPlayers at 36..37, 38 bytes
    // in all.
    std::memcpy(payload, digest.data(), kSha256Size);
    std::memcpy(payload + kSha256Size, settings->ipAddress, 4);
    Put16(payload + kSha256Size + 4, static_cast<uint16_t>(settings->maxPlayers));
    return SendMessage(ICOut::Authorization, payload, sizeof(payload));
}

int SendVerification(uint32_t verifyValue1, uint32_t verifyValue2, uint16_t connectionId) {
    uint8_t payload[kVerificationPayload];
    // The payload layout is the first value at 0..3, the second at 4..7 and the connection id at
    // 8..9.
    Put32(payload, verifyValue1);
    Put32(payload + 4, verifyValue2);
    Put16(payload + 8, connectionId);
    return SendMessage(ICOut::Verification, payload, sizeof(payload));
}

void PlayerCountUp() {
    if (ICLink* link = Svc().icLink) {
        // The count changes even when the message cannot be queued, because SendPlayerCount
        // ignores the result of SendMessage.
        SendPlayerCount(link->IncrementPlayerCount());
    } else {
        LinkWarning("PlayerCountUp", __LINE__, "No link state: player count not kept!");
    }
}

void PlayerCountDown() {
    if (ICLink* link = Svc().icLink) {
        SendPlayerCount(link->DecrementPlayerCount());
    } else {
        LinkWarning("PlayerCountDown", __LINE__, "No link state: player count not kept!");
    }
}

int SendPlayerLeft(uint16_t loginPlayerId) {
    uint8_t payload[4];
    // The id is read as signed and then widened. 0xFFFF becomes -1 and is sent as FF FF FF FF,
    // while 0x7FFF is sent as FF 7F 00 00.
    const int32_t widened = static_cast<int16_t>(loginPlayerId);
    Put32(payload, static_cast<uint32_t>(widened));
    return SendMessage(ICOut::PlayerLeft, payload, sizeof(payload));
}

int SendKickRequest(uint16_t loginPlayerId) {
    uint8_t payload[2];
    Put16(payload, loginPlayerId);
    return SendMessage(ICOut::KickRequest, payload, sizeof(payload));
}

int SendLogout(uint32_t accountId) {
    uint8_t payload[4];
    Put32(payload, accountId);
    return SendMessage(ICOut::Logout, payload, sizeof(payload));
}

int SendTravelRequest(uint16_t zoneId, uint16_t loginPlayerId, uint16_t connectionId) {
    uint8_t payload[6];
    Put16(payload, zoneId);
    Put16(payload + 2, loginPlayerId);
    Put16(payload + 4, connectionId);
    return SendMessage(ICOut::TravelRequest, payload, sizeof(payload));
}

int SendCommandReply(uint16_t issuerId, std::string_view text) {
    // Two bytes of issuer id plus at most 253 bytes of text keep the payload within the one-byte
    // length.
    if (text.size() > kCommandReplyMaxText) {
        LinkWarning("SendCommandReply", __LINE__, "Command reply too long for the Login Server link: not sent!");
        return -1;
    }
    uint8_t payload[kICMaxPayload];
    Put16(payload, issuerId);
    if (!text.empty()) {
        std::memcpy(payload + 2, text.data(), text.size());
    }
    return SendMessage(ICOut::CommandReply, payload, text.size() + 2);
}

// The payload layout is createValue at 0..3, flag at 4, zeros at 5..7, the name length at 8, the
// name at 9..28 and accountId at 29..32.
int SendCharacterCreateRequest(uint32_t createValue, uint8_t flag, std::string_view name, uint32_t accountId) {
    if (name.size() > kCreateNameField) {
        LinkWarning("SendCharacterCreateRequest", __LINE__, "Character name too long: request not sent!");
        return -1;
    }
    // Zero-initialising leaves bytes 5..7 and the unused end of the name field as zeros.
    uint8_t payload[kCharacterCreatePayload] = {};
    Put32(payload, createValue);
    payload[4] = flag;
    payload[8] = static_cast<uint8_t>(name.size());
    if (!name.empty()) {
        std::memcpy(payload + 9, name.data(), name.size());
    }
    Put32(payload + 9 + kCreateNameField, accountId);
    return SendMessage(ICOut::CharacterCreateRequest, payload, sizeof(payload));
}

}  // namespace zelk
