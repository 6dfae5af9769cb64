// Agent packet builders: the server messages that describe an agent (appearance, position,
// items, professions, skills, stats, values, status). Byte layouts only; the hand-over is in
// Agent.cpp. Main thread only.
#include <cstring>

#include "protocol/Opcodes.h"
#include "protocol/PacketWriter.h"
#include "world/Agent.h"

namespace zelk {

namespace {

// Equipment entries in the slot order of SET_EQUIPPED_AGENT_ITEMS: equipment 0 and 1, then
// armour pieces 1, 4, 3, 2 and 0 (entries 2..6 hold pieces 0..4).
constexpr size_t kEquippedOrder[Character::kEquipment] = {0, 1, 3, 6, 5, 4, 2};

// Fixed first word of AVAILABLE_SKILLS, written the same for every agent.
constexpr uint32_t kAvailableSkillsWord = 917580;  // 0x000E004C
// Length in bytes of the 0xFF block written after that word.
constexpr size_t kAvailableSkillsBlock = 302;
// Fixed values written verbatim into SET_PLAYER_APPEARANCE after the appearance bytes.
constexpr uint32_t kAppearanceWord = 0xDF280000u;
constexpr uint16_t kAppearanceShort = 12109;
constexpr uint32_t kMiscCapeConstant = 0x3F40E7C1u;  // 0.75353628f

// Keeps the two's-complement bit pattern: -1 goes out as 0xFFFFFFFF, and an int16_t skill of -1 is
// first widened to -1, giving the same word.
uint32_t Signed32(int32_t value) {
    return static_cast<uint32_t>(value);
}

// SET_EQUIPPED_AGENT_ITEMS: the agent, then the chosen id of each equipment entry in slot
// order (0 for an empty entry). Others see agent-item ids, the player's own client stream ids.
void PutEquippedItems(PacketWriter& w, uint32_t agentId, const Character& character, uint32_t PlayerItem::*id) {
    // id points at the PlayerItem member to send, so both equipment builders share this layout;
    // after the code and agent id comes one 32-bit word per entry of kEquippedOrder.
    w.PutCode(ServerOp::SET_EQUIPPED_AGENT_ITEMS);
    w.Put32(agentId);
    for (size_t slot : kEquippedOrder) {
        // An entry with no item sends 0 in its place, so the word count is fixed.
        const PlayerItem* item = character.EquippedItem(slot);
        w.Put32(item != nullptr ? item->*id : 0);
    }
}

}  // namespace

PacketBytes Agent::UpdateGenericValue(uint32_t valueId, uint32_t value, int16_t type, int32_t duration,
                                      int16_t selector, uint8_t flags) {
    // Layout: the 16-bit code, then value id, agent id and value as 32-bit words, 14 bytes in all.
    PacketWriter w;
    w.PutCode(ServerOp::UPDATE_GENERIC_VALUE);
    w.Put32(valueId);
    w.Put32(agentId);
    w.Put32(value);
    return Persistent(w, selector, type, duration, flags);
}

PacketBytes Agent::SetMoralePacket(int16_t selector) {
    PacketWriter w;
    w.PutCode(ServerOp::SET_MORALE);
    w.Put32(agentId);
    // Signed32 lets a negative morale go out with its sign bits.
    w.Put32(Signed32(state->morale));
    return Persistent(w, selector, PersistentType::Permanent, PersistentPacket::kOneShot);
}

PacketBytes Agent::PublicProfessionComboPacket(int16_t selector) {
    PacketWriter w;
    w.PutCode(ServerOp::SET_PUBLIC_PROFESSION_COMBO);
    w.Put32(agentId);
    w.Put8(state->primaryProfession);
    w.Put8(state->secondaryProfession);
    return Persistent(w, selector, PersistentType::Permanent, PersistentPacket::kOneShot);
}

PacketBytes Agent::AgentItemPacket(const PlayerItem& item, int16_t selector) {
    // The item's data is read as raw bytes, so it must hold at least 19 bytes for the copies
    // below.
    const uint8_t* model = reinterpret_cast<const uint8_t*>(&item.data);
    PacketWriter w;
    w.PutCode(ServerOp::AGENT_ITEM);
    w.Put32(item.agentItemId);
    w.Write(model, 2);  // the model word: item bytes 0-1
    // Item bytes 2 and 3 are not sent; two zero bytes take their place.
    w.Put16(0);
    w.Write(model + 4, 15);  // item bytes 4..18
    return Persistent(w, selector, PersistentType::Permanent, PersistentPacket::kOneShot);
}

PacketBytes Agent::EquippedItemsPacket(int16_t selector) {
    PacketWriter w;
    PutEquippedItems(w, agentId, *character, &PlayerItem::agentItemId);
    return Persistent(w, selector, PersistentType::Permanent, PersistentPacket::kOneShot);
}

PacketBytes Agent::OwnEquippedItemsPacket(int16_t selector) {
    PacketWriter w;
    // The player's own view uses stream ids and goes only to the given connection, not the
    // instance.
    PutEquippedItems(w, agentId, *character, &PlayerItem::streamId);
    return Direct(w, selector);
}

PacketBytes Agent::DestroyAgentPacket(int16_t selector) {
    PacketWriter w;
    w.PutCode(ServerOp::DESTROY_AGENT);
    w.Put32(agentId);
    // Type Removed, unlike the other one-shot records of type Permanent.
    return Persistent(w, selector, PersistentType::Removed, PersistentPacket::kOneShot);
}

PacketBytes Agent::VitalStatusPacket(int16_t selector) {
    PacketWriter w;
    w.PutCode(ServerOp::UPDATE_PLAYER_VITAL_STATUS);
    w.Put32(agentId);
    w.Put32(state->statusBits);
    return Persistent(w, selector, PersistentType::Vital, PersistentPacket::kOneShot);
}

PacketBytes Agent::FreeAttributePointsPacket(int16_t selector) {
    PacketWriter w;
    w.PutCode(ServerOp::UPDATE_FREE_ATTRIB_POINTS);
    w.Put32(agentId);
    // Only the low 8 bits of the point count are sent: 300 would go out as 44.
    w.Put8(static_cast<uint8_t>(character->freeAttributePoints));
    w.Put8(0);
    return Direct(w, selector);
}

PacketBytes Agent::PrivateProfessionPacket(int16_t selector) {
    PacketWriter w;
    w.PutCode(ServerOp::UPDATE_MY_PRIVATE_PROFESSION);
    w.Put32(agentId);
    w.Put8(state->primaryProfession);
    w.Put8(state->secondaryProfession);
    w.Put8(0);
    return Direct(w, selector);
}

PacketBytes Agent::SkillBarPacket(int16_t selector) {
    PacketWriter w;
    w.PutCode(ServerOp::SET_SKILL_BAR);
    w.Put32(agentId);
    for (int round = 0; round < 2; ++round) {
        // The bar is written twice, each time as a 16-bit count followed by one 32-bit word per
        // skillBar entry.
        w.Put16(AgentState::kSkillSlots);
        for (int16_t skill : state->skillBar) w.Put32(Signed32(skill));
    }
    w.Put8(1);
    return Direct(w, selector);
}

PacketBytes Agent::AvailableSkillsPacket(int16_t selector) {
    PacketWriter w;
    w.PutCode(ServerOp::AVAILABLE_SKILLS);
    w.Put32(kAvailableSkillsWord);
    w.Fill(0xFF, kAvailableSkillsBlock);
    return Direct(w, selector);
}

PacketBytes Agent::PrivateStatsPacket(int16_t selector) {
    // Reads privateStats[0] to [4], so the array must hold at least five words.
    const uint32_t* stats = character->privateStats;
    PacketWriter w;
    w.PutCode(ServerOp::UPDATE_MY_PRIVATE_STATS);
    // Thirteen words: the stats interleaved with fixed values and the level, which is widened to
    // 32 bits.
    const uint32_t words[] = {stats[0],     stats[1], 280000,   stats[2], 1000,     0, 0,
                              state->level, 100,      stats[3], 31209,    stats[4], 0};
    for (uint32_t word : words) w.Put32(word);
    return Direct(w, selector);
}

PacketBytes Agent::PlayerAppearancePacket(int16_t selector) {
    PacketWriter w;
    w.PutCode(ServerOp::SET_PLAYER_APPEARANCE);
    w.Put32(character->playerNumber);
    w.Put32(agentId);
    for (size_t i = 0; i < 4; ++i) w.Put8(character->appearance[i]);
    w.Fill(0, 3);
    w.Put32(kAppearanceWord);
    w.Put16(kAppearanceShort);
    // The count is in characters, sent as a 16-bit value before the name.
    const size_t n = character->NameLength();
    w.Put16(static_cast<uint16_t>(n));
    // Each name byte becomes a 16-bit unit through uint8_t, so a byte 0xE9 goes out as 0x00E9
    // rather than sign-extended to 0xFFE9.
    for (size_t i = 0; i < n; ++i) w.Put16(static_cast<uint8_t>(character->name[i]));
    return Direct(w, selector);
}

PacketBytes Agent::MiscCapePacket(int16_t selector) {
    // The position is taken once at build time; only x and y are sent.
    const Vec3 at = CurrentPosition();
    PacketWriter w;
    w.PutCode(ServerOp::SET_MY_MISCCAPE);
    w.Put32(agentId);
    w.Put16(static_cast<uint16_t>(character->playerNumber));
    w.Put16(0x3000);
    w.Put16(1281);
    w.PutFloat(at.x);
    w.PutFloat(at.y);
    w.Put16(0);
    w.Put32(kMiscCapeConstant);
    w.PutFloat(heading);
    w.Put8(9);
    w.PutFloat(speed);
    w.PutFloat(1.0f);
    w.PutFloat(12.0f);
    // Four raw bytes with no terminating zero, since Write copies exactly n bytes.
    w.Write("yalp", 4);
    w.Fill(0, 28);
    w.PutFloat(0.0f);
    w.PutFloat(0.0f);
    w.Fill(0, 6);
    w.PutFloat(0.0f);
    w.PutFloat(0.0f);
    w.Fill(0, 2);
    return Direct(w, selector);
}

}  // namespace zelk
