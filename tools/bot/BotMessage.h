// BotMessage: one whole server-to-client message as zelk-bot received it, with its code, name
// and a readable description. Plain data; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zelk::bot {

struct BotMessage {
    uint16_t code = 0;           // first two bytes of the message, little-endian
    int serverIndex = -1;        // ServerOp index of its layout, or -1
    std::string name;            // key in GameHeaders.ini ("" when the code has no name)
    std::vector<uint8_t> bytes;  // the whole message, code included, as deciphered
    std::string description;     // one readable line about its fields
};

}  // namespace zelk::bot
