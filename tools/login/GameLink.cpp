// zelk-login's end of the login-server link: framing, authorization, verification and
// announcements. Messages are type, payload length n, then n payload bytes, little-endian.
// Main thread only.
#include "GameLink.h"

#include <cstring>

#include "ListeningPort.h"
#include "LoginConfig.h"
#include "PendingLogins.h"
#include "common/LogFile.h"
#include "common/PerfClock.h"
#include "common/Sha256.h"

namespace zelk {

namespace {

// Passed with the function name and line to log_.SetLocation before each warning.
constexpr const char* kSourceModule = ".\\tools\\login\\GameLink";
// The type byte and the payload length byte; since the length is one byte, a payload holds at most
// 255 bytes.
constexpr size_t kHeader = 2;
constexpr uint16_t kMaxPlayerId = 0x7FFF;  // the game server widens the id with its sign

// Messages from the game server.
constexpr uint8_t kInAuthorization = 1;
constexpr uint8_t kInVerification = 2;
constexpr uint8_t kInPlayerCount = 4;
constexpr uint8_t kInPlayerLeft = 6;
constexpr uint8_t kInLogout = 8;
// The 32-byte SHA-256 digest of the shared password, then 4 address bytes and 2 bytes of
// MaxPlayers, as OnAuthorization reads them.
constexpr uint8_t kAuthorizationSize = 38;
// verify1 and verify2 (4 bytes each), then the 16-bit game connection id.
constexpr uint8_t kVerificationSize = 10;

// Messages to the game server.
constexpr uint8_t kOutAskAuthorization = 1;
constexpr uint8_t kOutAccepted = 2;
constexpr uint8_t kOutRefused = 3;
constexpr uint8_t kOutClose = 4;
constexpr uint8_t kOutCreation = 5;
constexpr uint8_t kOutAnnounce = 6;

// Little-endian readers and writers; callers make sure the bytes exist.
uint16_t Get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t Get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
void Put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
    for (int k = 0; k < 4; ++k) p[k] = static_cast<uint8_t>(v >> (8 * k));
}

}  // namespace

GameLink::GameLink(const LoginConfig& config, LogFile& log, PendingLogins& pending)
    : config_(config), log_(log), pending_(pending) {}

bool GameLink::Start() {
    const ListeningPort port{"Login Game Link", "game server link", config_.icPort, kMaxLinks};
    if (!StartListening(server_, port, config_.bindAddress, log_)) return false;
    log_.Success("Waiting for the game server on port %u.", config_.icPort);
    return true;
}

void GameLink::Shutdown() {
    server_.Shutdown(true);
}

// Picks the authorized link with the highest authorizedOrder, so the most recently authorized game
// server is the one ClientPort sends clients to.
bool GameLink::ReportedAddress(uint8_t out[4]) const {
    const LinkState* newest = nullptr;
    for (const auto& [id, link] : links_) {
        if (link.authorized && (newest == nullptr || link.authorizedOrder > newest->authorizedOrder)) newest = &link;
    }
    if (newest == nullptr) return false;
    std::memcpy(out, newest->address, 4);
    return true;
}

void GameLink::Send(int16_t linkId, uint8_t type, const uint8_t* payload, uint8_t n) {
    // Sized for the largest possible message; n is a uint8_t, so the copy cannot pass 257 bytes.
    uint8_t message[kHeader + 255];
    message[0] = type;
    message[1] = n;
    if (n > 0) std::memcpy(message + kHeader, payload, n);
    NetPacket packet;
    packet.connectionId = linkId;
    packet.data = message;
    packet.length = static_cast<int16_t>(kHeader + n);
    server_.QueueSend(packet);
}

void GameLink::Update() {
    server_.Update();
    NetPacket packet;
    while (server_.NextReceived(packet) == 0) {
        const int16_t id = packet.connectionId;
        if (packet.length == PKT_OPENED) {
            // Each new link starts unauthorized and is asked to authorize at once.
            links_[id] = LinkState{};
            log_.Info("Game server linked on connection %d: asking for authorization.", id);
            Send(id, kOutAskAuthorization, nullptr, 0);
        } else if (packet.length == PKT_CLOSED) {
            OnLinkClosed(id);
        } else if (packet.length > 0 && packet.data != nullptr) {
            auto it = links_.find(id);
            if (it != links_.end()) OnData(id, it->second, packet.data, static_cast<size_t>(packet.length));
        }
        FreePacketData(packet);
    }
}

// Forgets the link and every online player announced on it.
void GameLink::OnLinkClosed(int16_t linkId) {
    links_.erase(linkId);
    size_t dropped = 0;
    for (auto it = online_.begin(); it != online_.end();) {
        if (it->second.link == linkId) {
            it = online_.erase(it);
            ++dropped;
        } else {
            ++it;
        }
    }
    log_.Info("The game server link on connection %d closed (%zu players dropped); waiting for a new one.", linkId,
              dropped);
}

void GameLink::OnData(int16_t linkId, LinkState& link, const uint8_t* data, size_t size) {
    // A message may arrive in pieces, and one chunk may hold several messages.
    link.buffer.insert(link.buffer.end(), data, data + size);
    size_t offset = 0;
    // Handles each message whose bytes are all present; with 5 bytes buffered and a header of type
    // 2, length 10, it waits until 12 bytes are there.
    while (link.buffer.size() - offset >= kHeader) {
        const uint8_t* message = link.buffer.data() + offset;
        const size_t length = kHeader + message[1];
        if (link.buffer.size() - offset < length) break;
        OnMessage(linkId, link, message[0], message + kHeader, message[1]);
        // If the entry is gone, link refers to erased state, so return before touching its buffer.
        if (links_.find(linkId) == links_.end()) return;  // the link is gone
        offset += length;
    }
    // The handled messages are removed in one step after the loop, keeping the unfinished tail.
    link.buffer.erase(link.buffer.begin(), link.buffer.begin() + static_cast<std::ptrdiff_t>(offset));
}

void GameLink::OnMessage(int16_t linkId, LinkState& link, uint8_t type, const uint8_t* payload, uint8_t n) {
    // An authorization is taken at any time, even on an authorized link; a failed one revokes the
    // earlier authorization.
    if (type == kInAuthorization) {
        OnAuthorization(linkId, link, payload, n);
        return;
    }
    if (!link.authorized) {
        log_.SetLocation(kSourceModule, "GameLink::OnMessage", __LINE__);
        log_.Warning("Ignored message type %u (%u bytes) from the unauthorized link %d.", type, n, linkId);
        return;
    }
    switch (type) {
        case kInVerification:
            OnVerification(linkId, payload, n);
            return;
        case kInPlayerCount:
            // A message of the wrong size falls through to the generic log line at the end.
            if (n == 2) {
                log_.Info("Player count: %d", static_cast<int16_t>(Get16(payload)));
                return;
            }
            break;
        case kInPlayerLeft:
            if (n == 4) {
                // The id comes as 32 bits; only the low 16 bits are used, matching the keys of
                // online_.
                const auto playerId = static_cast<uint16_t>(Get32(payload));
                auto it = online_.find(playerId);
                if (it != online_.end()) {
                    log_.Info("Player %u left (account %u, character %u).", playerId, it->second.accountId,
                              it->second.characterId);
                    online_.erase(it);
                } else {
                    log_.Info("Player %u left (not known here).", playerId);
                }
                return;
            }
            break;
        case kInLogout:
            if (n == 4) {
                log_.Info("Account %u logged out.", Get32(payload));
                return;
            }
            break;
        default:
            break;
    }
    log_.Info("Received message type %u (%u bytes) from the game server.", type, n);
}

void GameLink::OnAuthorization(int16_t linkId, LinkState& link, const uint8_t* payload, uint8_t n) {
    Sha256Digest expected{};
    // The size is checked first, so the digest comparison reads 32 bytes only when all 38 are
    // present.
    const bool digestOk = n == kAuthorizationSize && Sha256(config_.gameServPass, expected) &&
                          ConstantTimeEqual(payload, expected.data(), kSha256Size);
    if (!digestOk) {
        // The link stays open after a refusal and may send a new authorization.
        link.authorized = false;
        log_.SetLocation(kSourceModule, "GameLink::OnAuthorization", __LINE__);
        if (n != kAuthorizationSize) {
            log_.Warning("Refused the game server on link %d: malformed authorization (%u bytes).", linkId, n);
        } else {
            log_.Warning("Refused the game server on link %d: wrong password.", linkId);
        }
        Send(linkId, kOutRefused, nullptr, 0);
        return;
    }
    link.authorized = true;
    // The counter gives each authorization a rising number that ReportedAddress compares.
    link.authorizedOrder = ++authorizations_;
    std::memcpy(link.address, payload + kSha256Size, 4);
    link.maxPlayers = static_cast<int16_t>(Get16(payload + kSha256Size + 4));
    log_.Success("Accepted the game server on link %d: %d.%d.%d.%d, MaxPlayers %d.", linkId, link.address[0],
                 link.address[1], link.address[2], link.address[3], link.maxPlayers);
    Send(linkId, kOutAccepted, nullptr, 0);
}

void GameLink::OnVerification(int16_t linkId, const uint8_t* payload, uint8_t n) {
    if (n != kVerificationSize) {
        log_.SetLocation(kSourceModule, "GameLink::OnVerification", __LINE__);
        log_.Warning("Ignored a verification of %u bytes.", n);
        return;
    }
    const uint32_t verify1 = Get32(payload);
    const uint32_t verify2 = Get32(payload + 4);
    const uint16_t connectionId = Get16(payload + 8);
    PendingLogin login;
    // With no pending login matching both values, the game server is told to close that game
    // connection.
    if (!pending_.Take(verify1, verify2, PerfClock::NowMs(), login)) {
        log_.Info("Verification of game connection %u matches no login: closing it.", connectionId);
        uint8_t close[2];
        Put16(close, connectionId);
        Send(linkId, kOutClose, close, sizeof(close));
        return;
    }
    Announce(linkId, connectionId, login);
}

// Hands out ids in turn from nextPlayerId_, wrapping from 0x7FFF back to 1 and skipping ids still
// online; after kMaxPlayerId tries it returns 0, which callers treat as no id free.
uint16_t GameLink::AllocatePlayerId() {
    for (uint16_t tries = 0; tries < kMaxPlayerId; ++tries) {
        const uint16_t id = nextPlayerId_;
        nextPlayerId_ = nextPlayerId_ >= kMaxPlayerId ? 1 : static_cast<uint16_t>(nextPlayerId_ + 1);
        if (online_.find(id) == online_.end()) return id;
    }
    return 0;
}

void GameLink::Announce(int16_t linkId, uint16_t connectionId, const PendingLogin& login) {
    // Character creation gets no player id and is not tracked in online_.
    if (!login.hasCharacter) {
        uint8_t payload[6];
        Put16(payload, connectionId);
        Put32(payload + 2, login.accountId);
        Send(linkId, kOutCreation, payload, sizeof(payload));
        log_.Info("Announced account %u on game connection %u for character creation.", login.accountId, connectionId);
        return;
    }
    const uint16_t playerId = AllocatePlayerId();
    if (playerId == 0) {
        log_.SetLocation(kSourceModule, "GameLink::Announce", __LINE__);
        log_.Warning("No free player id: closing game connection %u.", connectionId);
        uint8_t close[2];
        Put16(close, connectionId);
        Send(linkId, kOutClose, close, sizeof(close));
        return;
    }
    // Recorded before sending, so a later player-left message can find the account and character.
    online_[playerId] = OnlinePlayer{login.accountId, login.characterId, linkId};
    // Zero-filled so bytes 2 to 7, which are not written, go out as zeros; the id is at 0, the
    // connection at 8, the account at 10, the zone at 14 and the character at 16.
    uint8_t payload[24] = {};
    Put16(payload, playerId);
    Put16(payload + 8, connectionId);
    Put32(payload + 10, login.accountId);
    Put16(payload + 14, login.zoneId);
    Put32(payload + 16, login.characterId);
    Put32(payload + 20, 0);  // announcement value: nothing the game server interprets
    Send(linkId, kOutAnnounce, payload, sizeof(payload));
    log_.Info("Announced account %u with character %u (zone %u) on game connection %u as player %u.", login.accountId,
              login.characterId, login.zoneId, connectionId, playerId);
}

}  // namespace zelk
