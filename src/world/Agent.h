// Agent: the entry of one body (Character) in an instance: its agent id, its movement state and
// its AgentState, and the packet builders that describe it to game clients. Owned by its
// Instance. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "world/AgentState.h"
#include "world/Character.h"
#include "world/PersistentPacket.h"

namespace zelk {

class Instance;
class PacketWriter;

struct Vec3 {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
};

// Bytes a packet builder returns when asked for them (selector 0).
using PacketBytes = std::vector<uint8_t>;

// UPDATE_GENERIC_VALUE value ids.
namespace GenericValue {
constexpr uint32_t Level = 31;
constexpr uint32_t Energy = 36;
constexpr uint32_t Health = 37;
}  // namespace GenericValue

class Agent {
public:
    static constexpr float kDefaultSpeed = 288.0f;
    // Selector of a persistent builder that broadcasts (any non-zero value does).
    static constexpr int16_t kBroadcast = 1;

    Agent(uint32_t agentId, uint8_t detached, std::unique_ptr<Character> character, std::unique_ptr<AgentState> state);
    Agent(const Agent&) = delete;
    Agent& operator=(const Agent&) = delete;

    uint8_t detached = 0;  // non-zero: every walk over the instance skips the agent
    uint32_t agentId = 0;
    std::unique_ptr<Character> character;
    std::unique_ptr<AgentState> state;
    Instance* instance = nullptr;
    Vec3 moveDirection;
    uint8_t moveType = 1;
    Vec3 destination;
    Vec3 origin;
    uint32_t moveStart = 0;
    uint8_t rotating = 0;
    float heading = 0.0f;
    float speed = kDefaultSpeed;

    // An active entry with a character in the world that is not a ghost.
    bool IsPlayerAgent() const;

    // Position on the current straight move: interpolated in x and y, z from the start.
    Vec3 CurrentPosition() const;
    // Stands the agent at the point (start and end of its path).
    void SetPosition(float x, float y, float z);
    // The current position becomes the start of the path; the speed changes from now on.
    void SetSpeed(float value);

    // Changes one status bit and broadcasts UPDATE_PLAYER_VITAL_STATUS. A bit number outside
    // 0..31 changes nothing and sends nothing.
    void SetStatusBit(int bit, bool on);
    // Stores the level and broadcasts it (UPDATE_GENERIC_VALUE 31, type 3, kept until replaced).
    void SetLevel(uint16_t level);
    // Base health and energy from the scripts, broadcast with the level. Called when the
    // character enters the world.
    void Init();

    // Packet builders. selector 0 returns the bytes for appending to a larger buffer; any other
    // value is a connection id (direct builders send to it) or, for the persistent ones, means
    // "broadcast to the instance" (Instance::BroadcastPersistent with the type and duration
    // given) and returns nothing.
    PacketBytes UpdateGenericValue(uint32_t valueId, uint32_t value, int16_t type, int32_t duration, int16_t selector,
                                   uint8_t flags = 0);
    PacketBytes SetMoralePacket(int16_t selector);                          // type 0, one-shot
    PacketBytes PublicProfessionComboPacket(int16_t selector);              // type 0, one-shot
    PacketBytes AgentItemPacket(const PlayerItem& item, int16_t selector);  // type 0, one-shot
    PacketBytes EquippedItemsPacket(int16_t selector);                      // type 0, one-shot
    PacketBytes OwnEquippedItemsPacket(int16_t selector);                   // direct
    PacketBytes DestroyAgentPacket(int16_t selector);                       // type 6, one-shot
    PacketBytes VitalStatusPacket(int16_t selector);                        // type 2, one-shot
    PacketBytes FreeAttributePointsPacket(int16_t selector);                // direct
    PacketBytes PrivateProfessionPacket(int16_t selector);                  // direct
    PacketBytes SkillBarPacket(int16_t selector);                           // direct
    PacketBytes AvailableSkillsPacket(int16_t selector);                    // direct
    PacketBytes PrivateStatsPacket(int16_t selector);                       // direct
    PacketBytes PlayerAppearancePacket(int16_t selector);                   // direct
    PacketBytes MiscCapePacket(int16_t selector);                           // direct

private:
    // Hands a finished packet to its use as the selector says.
    PacketBytes Direct(PacketWriter& writer, int16_t selector);
    PacketBytes Persistent(PacketWriter& writer, int16_t selector, int16_t type, int32_t duration, uint8_t flags = 0);
};

// Queues bytes to a game-client connection of GameServer in pieces of at most 2920 bytes.
// Nothing happens without a GameServer, for connection 0 or for no bytes.
void SendToConnection(uint16_t connectionId, const uint8_t* data, size_t size);
inline void SendToConnection(uint16_t connectionId, const PacketBytes& bytes) {
    SendToConnection(connectionId, bytes.data(), bytes.size());
}

}  // namespace zelk
