// Agent: construction, position on the current move, status bits, level, Init with its script
// calls, and the hand-over of finished packets (direct or persistent). Main thread only.
#include "world/Agent.h"

#include <algorithm>
#include <cmath>
#include <span>

#include "common/LogFile.h"
#include "common/PerfClock.h"
#include "common/Services.h"
#include "net/NetPacket.h"
#include "net/Server.h"
#include "protocol/PacketWriter.h"
#include "world/AgentScripts.h"
#include "world/Instance.h"

namespace zelk {

namespace {

constexpr const char* kModule = ".\\src\\Agent";

// One base value from the scripts: the returned integer, or 0 when the function cannot be
// called or returns none. Failures are logged in the words of the caller.
int64_t BaseValue(const char* function, uint16_t level, const char* notCallable, int line) {
    LogFile* log = Svc().coreLog;
    // The level is the script's only argument; the two zeros fill the fixed three-argument array.
    const int32_t args[3] = {static_cast<int32_t>(level), 0, 0};
    ScriptCallResult result = CurrentAgentScripts().CallInteger(function, args);
    if (!result.callable) {
        if (log != nullptr) {
            log->SetLocation(kModule, "Agent::Init", line);
            log->Error(notCallable, function);
        }
        return 0;
    }
    if (!result.errors.empty() && log != nullptr) {
        log->SetLocation(kModule, "Agent::Init", line);
        log->Error("Script Failed! Function: %s", function);
        for (const std::string& entry : result.errors) log->Echo("%s", entry.c_str());
    }
    // A call that logged script errors still yields its integer when one came back.
    return result.hasInteger ? result.integer : 0;
}

}  // namespace

void SendToConnection(uint16_t connectionId, const uint8_t* data, size_t size) {
    Server* server = Svc().gameServer;
    if (server == nullptr || connectionId == 0 || data == nullptr) return;
    // Splits into pieces of at most 2920 bytes: 6000 bytes go out as 2920, 2920 and 160.
    for (size_t offset = 0; offset < size;) {
        const size_t n = std::min<size_t>(PacketWriter::kChunk, size - offset);
        NetPacket packet;
        packet.connectionId = static_cast<int16_t>(connectionId);
        packet.data = const_cast<uint8_t*>(data + offset);  // QueueSend copies the bytes
        packet.length = static_cast<int16_t>(n);
        server->QueueSend(packet);
        offset += n;
    }
}

Agent::Agent(uint32_t agentId, uint8_t detached, std::unique_ptr<Character> character,
             std::unique_ptr<AgentState> state)
    : detached(detached), agentId(agentId), character(std::move(character)), state(std::move(state)) {
    // Origin and destination still coincide, so this only stores the speed and starts the move
    // clock.
    SetSpeed(kDefaultSpeed);
}

bool Agent::IsPlayerAgent() const {
    return detached == 0 && character != nullptr && character->IsInWorld() && !character->IsGhost();
}

Vec3 Agent::CurrentPosition() const {
    const float dx = destination.x - origin.x;
    const float dy = destination.y - origin.y;
    const float dz = destination.z - origin.z;
    const float distance = std::sqrt(dx * dx + dy * dy + dz * dz);
    // travel is the move's duration in seconds: origin x 0, destination x 576 and speed 288 give 2
    // s, and 500 ms after moveStart part is 0.25 and x is 144.
    const float travel = distance / speed;
    const float elapsed = static_cast<float>(PerfClock::NowMs() - moveStart) / 1000.0f;
    if (distance == 0.0f || !(travel > elapsed)) return destination;
    const float part = elapsed / travel;
    return Vec3{origin.x + dx * part, origin.y + dy * part, origin.z};
}

void Agent::SetPosition(float x, float y, float z) {
    origin = Vec3{x, y, z};
    // Equal origin and destination make the distance zero, so CurrentPosition returns this point
    // whatever moveStart is.
    destination = origin;
}

void Agent::SetSpeed(float value) {
    // Taken under the old speed before speed and moveStart change; in the other order the time
    // already moved would be measured at the new speed.
    origin = CurrentPosition();
    speed = value;
    moveStart = PerfClock::NowMs();
}

void Agent::SetStatusBit(int bit, bool on) {
    // Nothing is broadcast unless SetStatusBitValue reports the change as made.
    if (state == nullptr || !state->SetStatusBitValue(bit, on)) return;
    VitalStatusPacket(kBroadcast);
}

void Agent::SetLevel(uint16_t level) {
    if (state == nullptr) return;
    state->level = level;
    UpdateGenericValue(GenericValue::Level, level, PersistentType::Level, PersistentPacket::kUntilReplaced, kBroadcast);
}

void Agent::Init() {
    if (detached != 0 || state == nullptr) return;
    // Script results are narrowed to int16_t, keeping only the low 16 bits of larger values.
    const int16_t health = static_cast<int16_t>(BaseValue(
        "base_hp_calculation", state->level, "Could not calculate base HP! Script %s could not be called.", 80));
    const int16_t energy = static_cast<int16_t>(BaseValue(
        "base_energy_calculation", state->level, "Could not calculate base energy! Script %s call failed.", 94));
    // Current and maximum values start equal, so the agent enters at full health and energy.
    state->health = health;
    state->maxHealth = health;
    state->energy = energy;
    state->maxEnergy = energy;
    // The int16_t is sign-extended before becoming uint32_t, so a health of -5 is sent as
    // 0xFFFFFFFB.
    UpdateGenericValue(GenericValue::Health, static_cast<uint32_t>(static_cast<int32_t>(health)),
                       PersistentType::Health, PersistentPacket::kUntilReplaced, kBroadcast);
    UpdateGenericValue(GenericValue::Energy, static_cast<uint32_t>(static_cast<int32_t>(energy)),
                       PersistentType::Energy, PersistentPacket::kUntilReplaced, kBroadcast);
    SetLevel(state->level);
}

PacketBytes Agent::Direct(PacketWriter& writer, int16_t selector) {
    // View commits the writer; the bytes live in the caller's writer, so they are copied or sent
    // here.
    const std::span<uint8_t> bytes = writer.View();
    if (selector == 0) return PacketBytes(bytes.begin(), bytes.end());
    SendToConnection(static_cast<uint16_t>(selector), bytes.data(), bytes.size());
    return PacketBytes();
}

PacketBytes Agent::Persistent(PacketWriter& writer, int16_t selector, int16_t type, int32_t duration, uint8_t flags) {
    const std::span<uint8_t> bytes = writer.View();
    if (selector == 0) return PacketBytes(bytes.begin(), bytes.end());
    // Without an instance there is no one to broadcast to: nothing is sent and the result is
    // empty.
    if (instance == nullptr) return PacketBytes();
    PersistentPacket record;
    record.data.assign(bytes.begin(), bytes.end());
    record.agentId = agentId;
    record.type = type;
    record.duration = duration;
    record.flags = flags;
    // The record carries its own copy of the bytes, so it outlives the writer on the caller's
    // stack.
    instance->BroadcastPersistent(std::move(record));
    return PacketBytes();
}

}  // namespace zelk
