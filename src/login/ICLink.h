// The login-server link of the game server: the framing of its messages, the messages the
// game server sends over ICClient, and the link state (player count, the bytes of a message
// that arrived cut across receive chunks). Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "net/NetPacket.h"

namespace zelk {

class Server;

// Message types from the game server to the login server.
namespace ICOut {
constexpr uint8_t Authorization = 1;
constexpr uint8_t Verification = 2;
constexpr uint8_t CharacterCreateRequest = 3;
constexpr uint8_t PlayerCount = 4;
constexpr uint8_t CommandReply = 5;
constexpr uint8_t PlayerLeft = 6;
constexpr uint8_t KickRequest = 7;
constexpr uint8_t Logout = 8;
constexpr uint8_t TravelRequest = 9;
}  // namespace ICOut

// Message types from the login server to the game server.
namespace ICIn {
constexpr uint8_t AskAuthorization = 1;
constexpr uint8_t Authorized = 2;
constexpr uint8_t Refused = 3;
constexpr uint8_t CloseConnection = 4;
constexpr uint8_t AnnounceForCreation = 5;
constexpr uint8_t AnnounceWithCharacter = 6;
constexpr uint8_t RemoteCommand = 7;
constexpr uint8_t KickAccount = 8;
constexpr uint8_t CloseAccount = 9;
constexpr uint8_t Redirect = 10;
}  // namespace ICIn

constexpr size_t kICHeaderSize = 2;    // type, payload length
constexpr size_t kICMaxPayload = 255;  // the length is one byte
constexpr size_t kICMaxMessage = kICHeaderSize + kICMaxPayload;

// Payload sizes of the outgoing messages.
constexpr size_t kAuthorizationPayload = 38;  // digest 32, address 4, MaxPlayers 2
constexpr size_t kVerificationPayload = 10;
constexpr size_t kCharacterCreatePayload = 33;
constexpr size_t kCreateNameField = 20;  // name bytes at payload offsets 9..28
constexpr size_t kCommandReplyMaxText = kICMaxPayload - 2;

// Writes type, n and the n payload bytes to out (which holds n + 2 bytes); returns n + 2.
// payload may be null when n is 0.
size_t BuildICMessage(uint8_t type, const uint8_t* payload, uint8_t n, uint8_t* out);

// State of the link, owned by the process (reached through Svc().icLink).
class ICLink {
public:
    ICLink() = default;
    ICLink(const ICLink&) = delete;
    ICLink& operator=(const ICLink&) = delete;

    int16_t PlayerCount() const { return playerCount_; }
    // Change the count by one and return the new value (16-bit wrap like the wire field).
    int16_t IncrementPlayerCount();
    int16_t DecrementPlayerCount();

    // The start of a message whose rest has not arrived yet (empty when none).
    std::vector<uint8_t>& HeldBytes() { return held_; }
    // Entries put aside while one chunk is handled; empty between chunks.
    std::vector<NetPacket>& SetAside() { return setAside_; }
    // Frees the set-aside buffers and the held bytes (shutdown, or a lost link).
    void Reset();

    ~ICLink() { Reset(); }

private:
    int16_t playerCount_ = 0;
    std::vector<uint8_t> held_;
    std::vector<NetPacket> setAside_;  // data: new uint8_t[] owned by this list
};

// The outgoing messages. Each is queued on Svc().icClient for its ClientConnectionId() with
// no flags; 0, or -1 (logged) when there is no link to queue on or the input does not fit.

// Type 1: SHA-256 of GameServPass, the 4 IPAddress bytes, MaxPlayers (40 bytes in all).
int SendAuthorization();
// Type 2: the two values of VERIFY_CLIENT and the game connection id (12 bytes).
int SendVerification(uint32_t verifyValue1, uint32_t verifyValue2, uint16_t connectionId);
// Type 4 with the new icPlayerCount after changing it by one (needs Svc().icLink).
void PlayerCountUp();
void PlayerCountDown();
// Type 6: the login server's id of a player who left, widened to 32 bits with its sign.
int SendPlayerLeft(uint16_t loginPlayerId);
// Type 7: kick, ban and suspend commands name their target by its login-server id.
int SendKickRequest(uint16_t loginPlayerId);
// Type 8: the player logged out.
int SendLogout(uint32_t accountId);
// Type 9: zone id, login-server id and game connection id of the travelling player.
int SendTravelRequest(uint16_t zoneId, uint16_t loginPlayerId, uint16_t connectionId);
// Type 5: the issuer's id and the reply text without terminator (at most 253 characters;
// a longer text is refused, so callers replace it by their own short notice).
int SendCommandReply(uint16_t issuerId, std::string_view text);
// Type 3: the 33-byte character creation request. name holds at most 20 characters; a
// longer name is refused.
int SendCharacterCreateRequest(uint32_t createValue, uint8_t flag, std::string_view name, uint32_t accountId);

// Queues an already framed message on the link (used by the senders above).
int QueueICMessage(const uint8_t* message, size_t length);

}  // namespace zelk
