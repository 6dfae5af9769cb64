// Instance: one running copy of a zone. Owns its agents (players' characters and ghosts),
// hands out the per-instance ids, relays agent state packets to its players and keeps the
// persistent packets that later arrivals still receive. Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <memory>
#include <unordered_map>

#include "common/IdPool.h"
#include "world/Agent.h"
#include "world/PersistentPacket.h"

namespace zelk {

class Character;

class Instance {
public:
    static constexpr int32_t kDefaultCapacity = 10;
    // Fresh ids of the five pools: first id and limit.
    static constexpr uint16_t kFirstPlayerNumber = 5;
    static constexpr uint32_t kPlayerNumberLimit = 250;
    static constexpr uint16_t kFirstItemStreamId = 4001;
    static constexpr uint32_t kItemStreamLimit = 8001;
    static constexpr uint32_t kFirstAgentId = 8002;
    static constexpr uint32_t kAgentIdLimit = 68002;
    static constexpr uint32_t kFirstInventoryId = 68003;
    static constexpr uint32_t kInventoryIdLimit = 128002;
    static constexpr uint32_t kFirstItemId = 128003;
    static constexpr uint32_t kItemIdLimit = 188002;
    // Equipment slot of armour piece 0..4 (the item's slot when it is worn).
    static constexpr std::array<uint8_t, 5> kArmourSlotCode = {4, 2, 6, 3, 5};
    static constexpr uint8_t kLocationEquipped = 3;

    // zoneIndex comes from Svc().zones (-1 when the zone is not loaded). The instance id is
    // given by the registry afterwards.
    explicit Instance(uint16_t zoneId = 0);
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    // Creates the agent of the character (an id from agentIdPool, a zeroed state) and takes it
    // over; a character that is not a ghost counts as a player. Returns the new agent.
    Agent* AddAgent(std::unique_ptr<Character> character);
    Agent* FindAgent(uint32_t agentId);
    // The character of a connection leaves: DESTROY_AGENT to the others (when it was in the
    // world), its ids back to the pools, its agent destroyed. 0; -1 when no player has that
    // connection ("FAIL") or the player has no character.
    int RemovePlayer(uint16_t connectionId);
    // Once per main-loop pass: the character updates, then at most one stale persistent
    // packet discarded.
    void Update();

    bool IsEmpty() const { return playerCount_ == 0; }
    bool IsFull() const { return playerCount_ >= capacity_; }

    // Queues the record to the receiver (with the time-sync packets its flags ask for);
    // nothing when it is marked expired.
    void SendPersistent(const PersistentPacket& record, Character& receiver);
    // Delivers the record to every player agent and keeps, replaces or drops it as its type
    // and duration say (see PersistentPacket).
    void BroadcastPersistent(PersistentPacket record);
    // Whether the record is past its validity or its agent has gone; marks it expired if so.
    bool IsExpired(PersistentPacket& record);
    // Every stored record that has not expired, to one receiver (a player entering the world).
    void SendStoredPersistent(Character& receiver);

    // A narrow text as chat on the channel to every player agent, the sender's own included;
    // senderNumber is the speaker's player number, 0 for none.
    void BroadcastText(const char* text, uint8_t channel, uint16_t senderNumber);

    // Builds the bundle that shows character to a client: appearance, position, worn items,
    // morale, professions and status; then broadcasts the character's level. With a connection
    // id the bundle is sent there and nothing is returned; with 0 it is returned.
    PacketBytes SendAgentTo(Character& character, uint16_t connectionId);

    // Ghosts: bodies without a player. Both return the new ghost's agent id. SpawnGhost wears
    // the "Starter" armour; SpawnGhostEx takes eight small appearance values a0..a7.
    uint32_t SpawnGhost(const char* name, float x, float y, float z);
    uint32_t SpawnGhostEx(const char* name, float x, float y, float z, const std::array<int32_t, 8>& a);

    uint16_t ZoneId() const { return zoneId_; }
    int32_t ZoneIndex() const { return zoneIndex_; }
    int32_t InstanceId() const { return instanceId_; }
    void SetInstanceId(int32_t id) { instanceId_ = id; }
    int32_t Capacity() const { return capacity_; }
    void SetCapacity(int32_t capacity) { capacity_ = capacity; }
    int32_t PlayerCount() const { return playerCount_; }

    IdPool16& PlayerNumberPool() { return playerNumberPool_; }
    IdPool16& ItemStreamPool() { return itemStreamPool_; }
    IdPool32& AgentIdPool() { return agentIdPool_; }
    IdPool32& InventoryIdPool() { return inventoryIdPool_; }
    IdPool32& ItemIdPool() { return itemIdPool_; }

    const std::unordered_map<uint32_t, std::unique_ptr<Agent>>& Agents() const { return agents_; }
    std::list<PersistentPacket>& PersistentPackets() { return persistentPackets_; }

private:
    // Creates a ghost with the given appearance bytes 0..3, placed and in the world.
    Agent* CreateGhost(const char* name, float x, float y, float z, const std::array<uint8_t, 4>& appearance);
    // The ghost's bundle to every player agent of the instance.
    void ShowToPlayers(Character& character);

    IdPool16 playerNumberPool_{kFirstPlayerNumber, kPlayerNumberLimit};
    IdPool16 itemStreamPool_{kFirstItemStreamId, kItemStreamLimit};
    IdPool32 agentIdPool_{kFirstAgentId, kAgentIdLimit};
    IdPool32 inventoryIdPool_{kFirstInventoryId, kInventoryIdLimit};
    IdPool32 itemIdPool_{kFirstItemId, kItemIdLimit};
    uint16_t zoneId_ = 0;
    int32_t zoneIndex_ = -1;
    int32_t instanceId_ = 0;
    int32_t playerCount_ = 0;
    int32_t capacity_ = kDefaultCapacity;
    std::unordered_map<uint32_t, std::unique_ptr<Agent>> agents_;
    std::list<PersistentPacket> persistentPackets_;
};

}  // namespace zelk
