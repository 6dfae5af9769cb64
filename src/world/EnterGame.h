// EnterGame: the road of a player from the login server's announcement into an instance and
// back out: the load chain (items, account password, character row) run through the player's
// query slot, placing the character, and the ping, logout and keep-alive handlers.
// Main thread only (query callbacks run in ProcessPlayerQueries, handlers in the dispatch).
#pragma once

#include <cstdint>
#include <string>

#include "protocol/PopulateOpcodeTable.h"

namespace zelk {

class Character;
struct NetPacket;
struct Player;
struct QueryResult;

// Bytes the handlers of this file report as consumed.
constexpr int kImHereLength = 2;
constexpr int kPingLength = 6;
constexpr int kLogoutLength = 1;  // the connection closes right after; the rest is never used

constexpr uint32_t kSkillIdRange = 2000;  // skill bar entries are 1..2000
constexpr int16_t kEntryMorale = 100;
constexpr size_t kRowNameLength = 19;  // characters kept of the row's name

// The columns of the character row, in the order of the load chain's query.
struct CharacterRow {
    std::string name;
    uint32_t heightSex = 0;
    uint32_t hairSkinColor = 0;
    uint32_t professionHairStyle = 0;
    uint32_t campaignFace = 0;
    uint32_t secondProfession = 0;
    uint32_t characterType = 0;
    uint32_t level = 0;
    uint32_t groupId = 0;
};

// Starts the load chain of an announced player: queues its items query and remembers the
// character, account and zone of the announcement for the steps that follow. A zone that the
// zone table does not hold is refused (logged, connection kicked). A player that is already
// loading or in the game keeps what it has and the announcement is ignored (logged).
// 0 when the chain started, -1 otherwise.
int BeginLoad(Player& player, uint32_t characterId, uint32_t accountId);

// The three steps of the chain, as query callbacks (exposed for tests). A missing result (and
// for the character step a missing row) kicks the connection and returns -1.
int ItemsLoaded(QueryResult* result, Player* player);
int PasswordLoaded(QueryResult* result, Player* player);
int CharacterLoaded(QueryResult* result, Player* player);

// Places the player's character from its row: the instance of its zone (PlaceInZone), the
// Character and its agent, item pools, appearance and professions, TypeOne, group, armour
// pieces from the equipped items, level, morale 100, a random skill bar, and the player's
// items moved to the character. 0, or -1 (logged) when no instance or agent could be had.
int PlacePlayer(Player& player, const CharacterRow& row);

// The character of a player that has one in an instance that still exists, else null.
Character* PlacedCharacter(const Player* player);
// The character of that connection's Player; "FAIL" (error) and null when there is no Player.
Character* FindCharacter(uint16_t connectionId);

// REQUEST_SERVER_IM_HERE and REQUEST_SERVER_IM_HERE2: pinging starts at the next update.
int ImHereHandler(NetPacket& packet, Player* player);
// PING: answers PING_REPLY with the round trip and a time-sync packet; stores the latency.
int PingHandler(NetPacket& packet, Player* player);
// LOGOUT: tells the login server (type 8) for a player in an instance, then kicks.
int LogoutHandler(NetPacket& packet, Player* player);

// The round trip of a PING received at receivedAt (0: a message that followed another in the
// same chunk, taken as received now) for a ping that left at sentAt (0: none has left yet).
// Never negative.
uint32_t PingRoundTrip(uint32_t receivedAt, uint32_t sentAt, uint32_t now);

// Puts the handlers of this file into their places of the handler table.
void AddEnterGameHandlers(ClientHandlers& handlers);

}  // namespace zelk
