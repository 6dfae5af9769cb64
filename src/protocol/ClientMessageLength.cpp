// ClientMessageLength: sizes of the game-client messages. Pure; any thread.
#include "protocol/ClientMessageLength.h"

#include <array>
#include <cstring>

#include "protocol/FieldReaders.h"

namespace zelk {

namespace {

constexpr int32_t kVariable = 0;

// Fixed sizes, code included, by client position; kVariable where a field decides.
constexpr std::array<int32_t, ClientOp::COUNT> kFixedLength = {
    64,         // VERIFY_CLIENT
    66,         // CLIENT_SEED
    2,          // CHARCREATE_ACKNOWLEDGEMENT
    34,         // CHARCREATE_DEFAULT_DYE
    32,         // CHARCREATE_PROFESSION
    4,          // CHARCREATE_DYE_INFO
    kVariable,  // CREATE_CHARACTER
    4,          // INSTANCE_LOAD_REQUEST_ITEMS
    2,          // INSTANCE_LOAD_REQUEST_SPAWN_POINT
    2,          // INSTANCE_LOAD_REQUEST_ZONE_DATA
    kVariable,  // CHAT_MESSAGE
    2,          // REQUEST_SERVER_IM_HERE
    6,          // PING
    14,         // CLICK_LOCATION
    26,         // KEYBOARD_MOVE
    14,         // KEYBOARD_MOVE_CLIENT_STOP
    10,         // KEYBOARD_ROTATE
    2,          // LOGOUT: the code alone
    2,          // REQUEST_SERVER_IM_HERE2
};

int32_t Checked(int32_t length) {
    return length > kMaxClientMessage ? kMessageTooLong : length;
}

}  // namespace

int32_t ClientMessageLength(ClientOp::Position position, const uint8_t* bytes, size_t available) {
    if (position >= ClientOp::COUNT) return kMessageTooLong;
    if (kFixedLength[position] != kVariable) return kFixedLength[position];
    if (bytes == nullptr) return kMessageNeedsMoreBytes;
    if (position == ClientOp::CHAT_MESSAGE) {
        // code, u16 count of UTF-16 units (the channel prefix unit included), the units, and
        // four trailing bytes.
        if (available < 4) return kMessageNeedsMoreBytes;
        return Checked(static_cast<int32_t>(ReadU16(bytes + 2)) * 2 + 8);
    }
    // CREATE_CHARACTER: code, u8 name length n, one byte, n UTF-16 units of name, then a u32.
    if (available < 3) return kMessageNeedsMoreBytes;
    return Checked(static_cast<int32_t>(bytes[2]) * 2 + 8);
}

ClientOp::Position ClientPositionByName(const char* name) {
    if (name == nullptr) return ClientOp::COUNT;
    for (size_t i = 0; i < kClientOpcodeNames.size(); ++i) {
        if (std::strcmp(kClientOpcodeNames[i], name) == 0) return static_cast<ClientOp::Position>(i);
    }
    return ClientOp::COUNT;
}

}  // namespace zelk
