// Movement: straight moves, keyboard moves, stops and turns, their movement records, and the
// client movement handlers. Main thread only.
#include "world/Movement.h"

#include <cmath>
#include <initializer_list>
#include <limits>
#include <span>

#include "common/CoreLogAt.h"
#include "common/LogFile.h"
#include "common/PerfClock.h"
#include "common/Services.h"
#include "net/NetPacket.h"
#include "protocol/FieldReaders.h"
#include "protocol/Opcodes.h"
#include "protocol/PacketWriter.h"
#include "world/Character.h"
#include "world/Instance.h"
#include "world/Player.h"

namespace zelk {

namespace {

constexpr const char* kModule = ".\\src\\Movement";

// Hands a finished movement packet to the instance as the agent's movement record.
void BroadcastMovement(Agent& agent, PacketWriter& writer, int32_t duration, bool syncFirst) {
    if (agent.instance == nullptr) return;
    const std::span<uint8_t> bytes = writer.View();
    PersistentPacket record;
    record.data.assign(bytes.begin(), bytes.end());
    record.agentId = agent.agentId;
    record.type = PersistentType::Movement;
    record.duration = duration;
    record.flags = syncFirst ? PersistentFlags::SyncBefore : 0;
    agent.instance->BroadcastPersistent(std::move(record));
}

float Distance(const Vec3& a, const Vec3& b) {
    const float dx = b.x - a.x;
    const float dy = b.y - a.y;
    const float dz = b.z - a.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Travel time in whole milliseconds. A speed of 0 or a distance that overflows gives an
// endless time, which the record cannot hold: it saturates instead of being converted out of
// range.
int32_t TravelMs(float distance, float speed) {
    const double ms = static_cast<double>(distance) / static_cast<double>(speed) * 1000.0;
    if (!(ms > 0.0)) return 0;  // also NaN
    if (ms >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(ms);
}

bool Finite(std::initializer_list<float> values) {
    for (float v : values) {
        if (!std::isfinite(v)) return false;
    }
    return true;
}

// The agent of the sending player's character, or null when there is none in an instance.
Agent* MovingAgent(Player* player) {
    if (player == nullptr || player->character == nullptr) return nullptr;
    Agent* agent = player->character->agent;
    if (agent == nullptr || agent->instance == nullptr) return nullptr;
    return agent;
}

// True when the handler's message lies whole in the packet.
bool Whole(const NetPacket& packet, int length) {
    return packet.data != nullptr && packet.length >= length;
}

void LogShort(const char* function, const char* message, const NetPacket& packet) {
    if (LogFile* log = CoreLogAt(kModule, function, __LINE__)) {
        log->Warning("%s of %d bytes is too short!", message, static_cast<int>(packet.length));
    }
}

// Coordinates that are no numbers would reach every other client of the instance.
void LogNotFinite(const char* function, const char* message, const NetPacket& packet) {
    if (LogFile* log = CoreLogAt(kModule, function, __LINE__)) {
        log->Warning("%s from connection %d holds a value that is not a finite number!", message,
                     static_cast<int>(packet.connectionId));
    }
}

}  // namespace

Vec3 MoveTo(Agent& agent, float x, float y, float z, bool syncFirst) {
    const Vec3 from = agent.CurrentPosition();
    const Vec3 to{x, y, z};
    agent.origin = from;
    agent.destination = to;
    agent.moveStart = PerfClock::NowMs();

    PacketWriter writer;
    writer.PutCode(ServerOp::GOTO_LOCATION);
    writer.Put32(agent.agentId);
    writer.PutFloat(x);
    writer.PutFloat(y);
    writer.PutFloat(z);
    // Kept for later arrivals for as long as the move lasts.
    BroadcastMovement(agent, writer, TravelMs(Distance(from, to), agent.speed), syncFirst);
    return to;
}

void Stop(Agent& agent, float x, float y, float z) {
    if (LogFile* log = Svc().coreLog) log->Echo("STOP !!!");
    MoveTo(agent, x, y, z, true);
}

void KeyboardMove(Agent& agent, const Vec3& position, float dx, float dy, uint8_t type) {
    // hypot, so that neither tiny nor huge components lose the direction.
    const float length = std::hypot(dx, dy);
    if (!(length > 0.0f) || !std::isfinite(length)) {
        // No direction to walk in: the client stands still where it says it is.
        Stop(agent, position.x, position.y, position.z);
        return;
    }
    const Vec3 unit{dx / length, dy / length, 0.0f};
    if (unit.x != agent.moveDirection.x || unit.y != agent.moveDirection.y || unit.z != agent.moveDirection.z ||
        type != agent.moveType) {
        PacketWriter writer;
        writer.PutCode(ServerOp::KEYBOARD_MOVE_START);
        writer.Put32(agent.agentId);
        writer.PutFloat(unit.x);
        writer.PutFloat(unit.y);
        writer.Put8(type);
        if (LogFile* log = Svc().coreLog) {
            log->Info("\nSTART: Pos: (%f, %f)  Type: %u", static_cast<double>(unit.x), static_cast<double>(unit.y),
                      static_cast<unsigned>(type));
        }
        BroadcastMovement(agent, writer, Movement::kKeyboardStartDuration, true);
    }
    agent.moveDirection = unit;
    agent.moveType = type;
    // Its GOTO_LOCATION takes the place of the KEYBOARD_MOVE_START record.
    MoveTo(agent, position.x + unit.x * Movement::kKeyboardReach, position.y + unit.y * Movement::kKeyboardReach,
           position.z, true);
}

void Rotate(Agent& agent, float heading) {
    agent.heading = heading;
    const bool first = agent.rotating == 0;
    PacketWriter writer;
    writer.PutCode(ServerOp::ROTATE_AGENT);
    writer.Put32(agent.agentId);
    writer.PutFloat(first ? 0.0f : heading);
    writer.PutFloat(Movement::kRotateSecond);
    // The first form stays for later arrivals until replaced; the second is delivered once.
    BroadcastMovement(agent, writer, first ? PersistentPacket::kUntilReplaced : PersistentPacket::kOneShot, true);
    agent.rotating = first ? 1 : 0;
}

int ClickLocationHandler(NetPacket& packet, Player* player) {
    if (!Whole(packet, kClickLocationLength)) {
        LogShort("ClickLocationHandler", "CLICK_LOCATION", packet);
        return -1;
    }
    Agent* agent = MovingAgent(player);
    if (agent == nullptr) return kClickLocationLength;
    const float x = ReadFloat(packet.data + 2);
    const float y = ReadFloat(packet.data + 6);
    const float z = ReadFloat(packet.data + 10);
    if (!Finite({x, y, z})) {
        LogNotFinite("ClickLocationHandler", "CLICK_LOCATION", packet);
        return kClickLocationLength;
    }
    MoveTo(*agent, x, y, z, true);
    return kClickLocationLength;
}

int KeyboardMoveHandler(NetPacket& packet, Player* player) {
    if (!Whole(packet, kKeyboardMoveLength)) {
        LogShort("KeyboardMoveHandler", "KEYBOARD_MOVE", packet);
        return -1;
    }
    Agent* agent = MovingAgent(player);
    if (agent == nullptr) return kKeyboardMoveLength;
    const Vec3 position{ReadFloat(packet.data + 2), ReadFloat(packet.data + 6), ReadFloat(packet.data + 10)};
    const float dx = ReadFloat(packet.data + 14);
    const float dy = ReadFloat(packet.data + 18);
    const uint8_t type = packet.data[22];  // three bytes behind it are not read
    if (!Finite({position.x, position.y, position.z, dx, dy})) {
        LogNotFinite("KeyboardMoveHandler", "KEYBOARD_MOVE", packet);
        return kKeyboardMoveLength;
    }
    KeyboardMove(*agent, position, dx, dy, type);
    return kKeyboardMoveLength;
}

int KeyboardMoveClientStopHandler(NetPacket& packet, Player* player) {
    if (!Whole(packet, kKeyboardStopLength)) {
        LogShort("KeyboardMoveClientStopHandler", "KEYBOARD_MOVE_CLIENT_STOP", packet);
        return -1;
    }
    Agent* agent = MovingAgent(player);
    if (agent == nullptr) return kKeyboardStopLength;
    const float x = ReadFloat(packet.data + 2);
    const float y = ReadFloat(packet.data + 6);
    const float z = ReadFloat(packet.data + 10);
    if (!Finite({x, y, z})) {
        LogNotFinite("KeyboardMoveClientStopHandler", "KEYBOARD_MOVE_CLIENT_STOP", packet);
        return kKeyboardStopLength;
    }
    Stop(*agent, x, y, z);
    return kKeyboardStopLength;
}

int KeyboardRotateHandler(NetPacket& packet, Player* player) {
    if (!Whole(packet, kKeyboardRotateLength)) {
        LogShort("KeyboardRotateHandler", "KEYBOARD_ROTATE", packet);
        return -1;
    }
    Agent* agent = MovingAgent(player);
    if (agent == nullptr) return kKeyboardRotateLength;
    const float heading = ReadFloat(packet.data + 2);  // the second value is not used
    if (!Finite({heading})) {
        LogNotFinite("KeyboardRotateHandler", "KEYBOARD_ROTATE", packet);
        return kKeyboardRotateLength;
    }
    Rotate(*agent, heading);
    return kKeyboardRotateLength;
}

void AddMovementHandlers(ClientHandlers& handlers) {
    handlers[ClientOp::CLICK_LOCATION] = &ClickLocationHandler;
    handlers[ClientOp::KEYBOARD_MOVE] = &KeyboardMoveHandler;
    handlers[ClientOp::KEYBOARD_MOVE_CLIENT_STOP] = &KeyboardMoveClientStopHandler;
    handlers[ClientOp::KEYBOARD_ROTATE] = &KeyboardRotateHandler;
}

}  // namespace zelk
