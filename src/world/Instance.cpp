// Instance: agents in and out, the per-pass update, persistent packets, the agent bundle and
// ghosts. Main thread only.
#include "world/Instance.h"

#include <iterator>

#include "common/LogFile.h"
#include "common/PerfClock.h"
#include "common/Services.h"
#include "items/ItemDefManager.h"
#include "items/PlayerItems.h"
#include "world/Character.h"
#include "world/Chat.h"
#include "world/Player.h"
#include "world/PlayerMap.h"
#include "world/Zones.h"

namespace zelk {

namespace {

// Module path set on the core log before each error of this file.
constexpr const char* kModule = ".\\src\\Instance";
// Set name passed to CreateArmorPiece for every armour piece of a spawned ghost.
constexpr const char* kStarterSet = "Starter";

// Appends at the end, so packets keep the order in which they are added to a bundle.
void Append(PacketBytes& out, const PacketBytes& bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace

Instance::Instance(uint16_t zoneId) : zoneId_(zoneId) {
    const ZoneTable* zones = Svc().zones;
    // -1 when no zone table is registered or the table lacks this zone.
    zoneIndex_ = zones != nullptr ? zones->FindZoneIndex(zoneId) : -1;
}

Instance::~Instance() = default;

// Takes ownership of the character. On failure it returns null, and the character is destroyed
// along with the unique_ptr.
Agent* Instance::AddAgent(std::unique_ptr<Character> character) {
    if (character == nullptr) return nullptr;
    const uint32_t id = agentIdPool_.Allocate();
    if (agents_.count(id) != 0) {
        // The pool is exhausted and hands out its marker id, which is taken already: adding
        // would destroy the agent that holds it.
        if (LogFile* log = Svc().coreLog) {
            log->SetLocation(kModule, "Instance::AddAgent", __LINE__);
            log->Error("No agent id left in instance #%d!", static_cast<int>(instanceId_));
        }
        return nullptr;
    }
    // Read before the character is moved into the agent. Ghosts are not counted in playerCount_.
    const bool ghost = character->IsGhost();
    auto agent = std::make_unique<Agent>(id, 0, std::move(character), std::make_unique<AgentState>());
    // Both back pointers are set before insertion. The returned pointer stays valid while the
    // agent is in agents_.
    agent->instance = this;
    agent->character->agent = agent.get();
    Agent* added = agent.get();
    agents_.emplace(id, std::move(agent));
    if (!ghost) ++playerCount_;
    return added;
}

Agent* Instance::FindAgent(uint32_t agentId) {
    auto it = agents_.find(agentId);
    return it == agents_.end() ? nullptr : it->second.get();
}

int Instance::RemovePlayer(uint16_t connectionId) {
    PlayerMap* players = Svc().players;
    Player* player = players != nullptr ? players->FindPlayer(connectionId) : nullptr;
    if (player == nullptr) {
        if (LogFile* log = Svc().coreLog) {
            log->SetLocation(kModule, "Instance::RemovePlayer", __LINE__);
            log->Error("FAIL");
        }
        return -1;
    }
    Character* character = player->character;
    if (character == nullptr) return -1;
    Agent* agent = character->agent;
    // An agent of another instance is left untouched, and -1 tells the caller that nothing was
    // removed.
    if (agent == nullptr || agent->instance != this) return -1;  // not one of ours

    // Guarded at zero, so the count cannot wrap below 0.
    if (!character->IsGhost() && playerCount_ > 0) --playerCount_;
    // The other players are told of the removal only when the character was shown in the world.
    if (character->IsInWorld()) agent->DestroyAgentPacket(Agent::kBroadcast);

    // The stream id, agent id and player number go back to their pools before the erase, while the
    // agent and character can still be read.
    itemStreamPool_.Release(static_cast<uint16_t>(character->itemStreamId));
    agentIdPool_.Release(agent->agentId);
    playerNumberPool_.Release(static_cast<uint16_t>(character->playerNumber));
    character->ReleaseItemIds();

    // Cleared before the erase, so the player never points at a destroyed Character.
    player->character = nullptr;
    agents_.erase(agent->agentId);  // the character and its state go with it
    return 0;
}

void Instance::Update() {
    for (auto& [id, agent] : agents_) {
        // Detached agents and agents without a character are skipped.
        if (agent->detached == 0 && agent->character != nullptr) agent->character->Update();
    }
    for (auto it = persistentPackets_.begin(); it != persistentPackets_.end(); ++it) {
        // IsExpired also marks the records it finds due or orphaned, so later passes remove them
        // by their mark.
        if (it->IsMarkedExpired() || IsExpired(*it)) {
            persistentPackets_.erase(it);  // one per pass
            break;
        }
    }
}

void Instance::SendPersistent(const PersistentPacket& record, Character& receiver) {
    if (record.IsMarkedExpired()) return;
    const uint16_t connectionId = receiver.ConnectionId();
    // A receiver with connection 0 gets nothing, including time syncs.
    if (connectionId == 0) return;
    // With both flags set, the receiver gets a sync, then the record, then another sync.
    if (record.flags & PersistentFlags::SyncBefore) receiver.SendTimeSync();
    SendToConnection(connectionId, record.data.data(), record.data.size());
    if (record.flags & PersistentFlags::SyncAfter) receiver.SendTimeSync();
}

// Taken by value so that it can be stamped and moved into the store.
void Instance::BroadcastPersistent(PersistentPacket record) {
    bool sent = false;
    // Nothing is sent when the record's agent is not in this instance, and the record is then
    // handled like a removal below.
    if (FindAgent(record.agentId) != nullptr) {
        for (auto& [id, agent] : agents_) {
            if (agent->IsPlayerAgent()) SendPersistent(record, *agent->character);
        }
        sent = true;
    }
    if (sent && record.type != PersistentType::Removed) {
        if (record.type != PersistentType::Permanent) {
            // A newer state replaces the older one.
            for (auto it = persistentPackets_.begin(); it != persistentPackets_.end(); ++it) {
                if (it->agentId == record.agentId && it->type == record.type) {
                    persistentPackets_.erase(it);
                    break;
                }
            }
        }
        // A one-shot record is sent but never stored, even though an older record of the same type
        // was already dropped above.
        if (record.duration == PersistentPacket::kOneShot) return;
        // The duration that IsExpired checks is measured from this stamp.
        record.timestamp = static_cast<int32_t>(PerfClock::NowMs());
        persistentPackets_.push_back(std::move(record));
        return;
    }
    // The agent has gone or is leaving: its records are discarded, one per pass.
    for (PersistentPacket& stored : persistentPackets_) {
        if (stored.agentId == record.agentId) stored.flags |= PersistentFlags::Expired;
    }
}

bool Instance::IsExpired(PersistentPacket& record) {
    // Unsigned, so that the clock's wrap is harmless.
    const uint32_t elapsed = PerfClock::NowMs() - static_cast<uint32_t>(record.timestamp);
    const bool due =
        record.duration != PersistentPacket::kUntilReplaced && elapsed >= static_cast<uint32_t>(record.duration);
    // A record whose agent is gone counts as expired, whatever its duration.
    if (FindAgent(record.agentId) == nullptr) {
        record.flags |= PersistentFlags::Expired;
        return true;
    }
    if (due) record.flags |= PersistentFlags::Expired;
    return due;
}

void Instance::SendStoredPersistent(Character& receiver) {
    for (PersistentPacket& record : persistentPackets_) {
        // Records that IsExpired marks here are not sent, and are left for Update to remove.
        if (!IsExpired(record)) SendPersistent(record, receiver);
    }
}

void Instance::BroadcastText(const char* text, uint8_t channel, uint16_t senderNumber) {
    const std::vector<uint8_t> wide = WidenText(text);
    // Half the byte count of the widened text is passed as the length, which counts two-byte
    // units.
    SendTextToInstance(*this, wide.data(), wide.size() / 2, channel, senderNumber);
}

PacketBytes Instance::SendAgentTo(Character& character, uint16_t connectionId) {
    Agent* agent = character.agent;
    if (agent == nullptr || agent->state == nullptr) return PacketBytes();
    PacketBytes bundle;
    Append(bundle, agent->PlayerAppearancePacket(0));
    Append(bundle, agent->MiscCapePacket(0));
    // Only occupied equipment slots add an item packet.
    for (size_t slot = 0; slot < Character::kEquipment; ++slot) {
        if (const PlayerItem* item = character.EquippedItem(slot)) Append(bundle, agent->AgentItemPacket(*item, 0));
    }
    Append(bundle, agent->EquippedItemsPacket(0));
    Append(bundle, agent->SetMoralePacket(0));
    Append(bundle, agent->PublicProfessionComboPacket(0));
    Append(bundle, agent->VitalStatusPacket(0));
    // The level reaches the whole instance before the bundle leaves.
    agent->SetLevel(agent->state->level);
    // With connectionId 0 the bundle is returned to the caller. Otherwise it is sent, and an empty
    // bundle is returned.
    if (connectionId == 0) return bundle;
    SendToConnection(connectionId, bundle);
    return PacketBytes();
}

Agent* Instance::CreateGhost(const char* name, float x, float y, float z, const std::array<uint8_t, 4>& appearance) {
    // The Ghost flag is set before AddAgent, so playerCount_ is not raised for it.
    auto ghost = std::make_unique<Character>(name, nullptr);
    ghost->SetFlag(CharacterFlag::Ghost, true);
    Agent* agent = AddAgent(std::move(ghost));
    if (agent == nullptr) return nullptr;
    Character& character = *agent->character;
    // Appearance bytes go to indices 0 to 3 in order.
    for (size_t i = 0; i < appearance.size(); ++i) character.SetAppearance(appearance[i], i);
    character.SetSecondaryProfession(0);
    character.SetFlag(CharacterFlag::TypeOne, false);
    character.groupId = 0;
    // Ghosts draw a player number and point at this instance's own pools here, since PlacePlayer
    // does not run for them.
    character.playerNumber = playerNumberPool_.Allocate();
    agent->SetPosition(x, y, z);
    character.inventoryIdPool = &inventoryIdPool_;
    character.itemIdPool = &itemIdPool_;
    character.SetFlag(CharacterFlag::InWorld, true);
    return agent;
}

void Instance::ShowToPlayers(Character& character) {
    for (auto& [id, agent] : agents_) {
        // Each other player agent receives the given character's bundle on its own connection; the
        // character itself is skipped.
        if (agent->IsPlayerAgent() && agent->character.get() != &character) {
            SendAgentTo(character, agent->character->ConnectionId());
        }
    }
}

// Returns the new agent id, or 0 when no agent could be added.
uint32_t Instance::SpawnGhost(const char* name, float x, float y, float z) {
    Agent* agent = CreateGhost(name, x, y, z, {0, 0, 1, 0});
    if (agent == nullptr) return 0;
    Character& character = *agent->character;
    const ItemDefManager* defs = Svc().itemDefs;
    for (size_t piece = 0; piece < Character::kArmourPieces; ++piece) {
        PlayerItem item;
        if (defs == nullptr ||
            !defs->CreateArmorPiece(kStarterSet, item.data, static_cast<int>(piece), agent->state->primaryProfession)) {
            if (LogFile* log = Svc().coreLog) {
                log->SetLocation(kModule, "Instance::SpawnGhost", 542);
                log->Error("Failed to create Armor!");
            }
            // A failed piece still takes its slot, as an empty item that gets the location and
            // slot set below.
            item = PlayerItem{};  // the piece stays an empty item
        }
        item.location = kLocationEquipped;
        item.slot = kArmourSlotCode[piece];
        // Each piece needs an id of its own: id 0 means an empty slot, and pieces under one id
        // would replace each other in the item map.
        NewItemIdInMap(item, 0, 0, &character.items);
        character.AddItem(item);
        character.SetEquipment(piece, item);
    }
    ShowToPlayers(character);
    return agent->agentId;
}

uint32_t Instance::SpawnGhostEx(const char* name, float x, float y, float z, const std::array<int32_t, 8>& a) {
    auto byte = [](int32_t low, int32_t high) {
        // Example: low 3 and high 2 give 35. The cast keeps only 8 bits, so low 0 and high 16 give
        // 0.
        return static_cast<uint8_t>(static_cast<uint32_t>(low) + 16u * static_cast<uint32_t>(high));
    };
    Agent* agent = CreateGhost(name, x, y, z, {byte(a[2], a[3]), byte(a[7], a[6]), byte(a[5], a[0]), byte(a[4], a[1])});
    if (agent == nullptr) return 0;
    // Other players see the ghost at once. Unlike SpawnGhost, it is given no armour.
    ShowToPlayers(*agent->character);
    return agent->agentId;
}

}  // namespace zelk
