// AgentState: the values of an agent that the game client shows (health, energy, level,
// morale, professions, skill bar, status bits). Zeroed when created, owned by its Agent.
// Main thread only.
#pragma once

#include <cstdint>

namespace zelk {

struct AgentState {
    static constexpr int kSkillSlots = 8;
    static constexpr int kStatusBits = 32;

    uint32_t statusBits = 0;
    int16_t health = 0;
    int16_t energy = 0;
    int16_t maxHealth = 0;
    int16_t maxEnergy = 0;
    uint16_t level = 0;
    int16_t morale = 0;
    uint8_t primaryProfession = 0;
    uint8_t secondaryProfession = 0;
    int16_t skillBar[kSkillSlots] = {};

    // A bit number outside 0..31 reads as clear.
    bool GetStatusBit(int bit) const { return bit >= 0 && bit < kStatusBits && ((statusBits >> bit) & 1u) != 0; }
    // Changes the bit; false (nothing changed) for a bit number outside 0..31.
    bool SetStatusBitValue(int bit, bool on) {
        if (bit < 0 || bit >= kStatusBits) return false;
        if (on) {
            statusBits |= 1u << bit;
        } else {
            statusBits &= ~(1u << bit);
        }
        return true;
    }
};

}  // namespace zelk
