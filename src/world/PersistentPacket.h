// PersistentPacket: a ready-to-send packet about one agent's state, kept by its instance so
// that players who arrive later receive it too, until it is replaced, expires or its agent
// leaves. Plain data; main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zelk {

namespace PersistentType {
constexpr int16_t Permanent = 0;  // never replaced by a newer record
constexpr int16_t Movement = 1;   // movement and rotation
constexpr int16_t Vital = 2;      // vital status bits
constexpr int16_t Level = 3;
constexpr int16_t Health = 4;
constexpr int16_t Energy = 5;
constexpr int16_t Removed = 6;  // the agent left: its records expire
}  // namespace PersistentType

namespace PersistentFlags {
constexpr uint8_t SyncBefore = 0x01;  // send the receiver a time-sync packet first
constexpr uint8_t SyncAfter = 0x02;   // send one after the packet
constexpr uint8_t Expired = 0x80;     // to be discarded
}  // namespace PersistentFlags

struct PersistentPacket {
    // duration values with a meaning of their own
    static constexpr int32_t kUntilReplaced = 0;
    static constexpr int32_t kOneShot = 1;

    std::vector<uint8_t> data;  // the complete packet, header code included
    uint32_t agentId = 0;       // the agent the packet is about
    int32_t timestamp = 0;      // process-clock milliseconds when it was stored
    int16_t type = PersistentType::Permanent;
    int32_t duration = kUntilReplaced;  // else milliseconds of validity after timestamp
    uint8_t flags = 0;

    size_t Length() const { return data.size(); }
    bool IsMarkedExpired() const { return (flags & PersistentFlags::Expired) != 0; }
};

}  // namespace zelk
