// Character: one body in an instance, a player's character or a ghost: its name, appearance,
// equipment, items, player number and the timers of its connection (ping, time sync, load
// prompts). Owned by its Agent. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "common/IdPool.h"
#include "items/PlayerItem.h"

namespace zelk {

class Agent;
class PacketWriter;
struct Player;

// Bit numbers of Character::flags.
namespace CharacterFlag {
constexpr int LoadInfoSent = 0;
constexpr int InWorld = 1;
constexpr int SpawnPointSent = 2;
constexpr int Ghost = 3;
constexpr int TypeOne = 5;  // the character row's CharacterType is 1
}  // namespace CharacterFlag

class Character {
public:
    static constexpr size_t kNameField = 50;  // at most 49 characters and a zero
    static constexpr size_t kAppearance = 6;
    static constexpr size_t kEquipment = 7;
    static constexpr size_t kArmourPieces = 5;  // equipment entries 2..6
    static constexpr size_t kPrivateStats = 5;
    static constexpr uint32_t kNoPlayerNumber = 0xFFFFFFFFu;
    // Timers of the character update, in milliseconds.
    static constexpr int32_t kPingInterval = 5000;
    static constexpr int32_t kTimeSyncInterval = 500;
    static constexpr int32_t kSpawnPrompt = 2500;

    // owner: the player, or null for a ghost.
    Character(const char* name, Player* owner);
    Character(const Character&) = delete;
    Character& operator=(const Character&) = delete;

    int32_t latency = 0;
    std::map<uint32_t, PlayerItem> items;  // by the item's own id (serial)
    char name[kNameField] = {};
    uint8_t appearance[kAppearance] = {};
    uint32_t equipment[kEquipment] = {};  // item ids; 0 = empty
    uint32_t privateStats[kPrivateStats] = {};
    uint32_t freeAttributePoints = 0;
    uint32_t playerNumber = kNoPlayerNumber;
    int16_t itemStreamId = 0;
    uint8_t groupId = 0;
    uint32_t lastPing = 0;         // 0 = pinging off; 1 = ping at the next update
    int32_t spawnRequestTime = 0;  // 0 = never
    int32_t lastTimeSync = 0;
    uint32_t flags = 0;
    Player* owner = nullptr;
    Agent* agent = nullptr;
    IdPool32* inventoryIdPool = nullptr;
    IdPool32* itemIdPool = nullptr;

    // Flag bits by number; a number outside 0..31 reads as clear and changes nothing.
    bool GetFlag(int bit) const;
    void SetFlag(int bit, bool on);
    bool IsGhost() const { return GetFlag(CharacterFlag::Ghost); }
    bool IsInWorld() const { return GetFlag(CharacterFlag::InWorld); }

    // 0 for a ghost, else the owner's connection id / account id.
    uint16_t ConnectionId() const;
    uint32_t AccountId() const;
    size_t NameLength() const;

    // Stores appearance byte index (0..5); index 2 also sets the agent's primary profession
    // to the first digit of the value in hexadecimal, read as a decimal digit (a-f give 0).
    void SetAppearance(uint32_t value, size_t index);
    void SetSecondaryProfession(uint8_t value);
    // Armour piece 0..4 wears the item (its id goes to equipment entry piece + 2).
    void SetEquipment(size_t piece, const PlayerItem& item);
    // Gives the item an agent-item id from itemIdPool and keeps a copy under its own id.
    void AddItem(const PlayerItem& item);
    // Returns the stream and agent-item ids of every item to their pools and drops the items.
    void ReleaseItemIds();
    // The item worn in equipment entry slot (0..6), or null.
    const PlayerItem* EquippedItem(size_t slot) const;

    // Sends the player a time-sync packet (CLIENT_IM_HERE with the milliseconds since the
    // previous one) and restarts the time-sync clock. Nothing for a ghost.
    void SendTimeSync();
    // The per-pass update: ping, time sync, load prompt and the forced spawn request.
    void Update();
};

// Appends a time-sync packet (CLIENT_IM_HERE with the milliseconds since the character's
// previous one) and restarts the character's time-sync clock at now.
void AppendTimeSync(PacketWriter& writer, Character& character, uint32_t now);

// The first hexadecimal digit of value read as a decimal digit (0x35 gives 3, 0xA5 gives 0).
uint8_t ProfessionDigit(uint32_t value, size_t digit);

// Sends the load prompt of a character still loading; true once it went out. Installed by the
// zone-loading code; until then no prompt is sent.
using LoadPromptSender = bool (*)(Character& character);
void SetLoadPromptSender(LoadPromptSender sender);

}  // namespace zelk
