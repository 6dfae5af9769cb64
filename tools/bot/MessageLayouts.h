// The server-to-client messages that zelk-bot can take apart: for each, how long it is and how
// to read its fields (ParsedMessages.h lists the fields). The messages are kept by area in
// MessageLayouts*.cpp. Read-only data; any thread.
//
// Codes that need care, and how the splitter tells them apart:
// - INSTANCE_START_STREAM and SET_SKILL_BAR stand twice in the server list (indices 19/20 and
//   24/25) under one name, so they share one code and one layout; messages carry the first
//   index (19, 24).
// - PING and INSTANCE_LOAD_REQUEST_SPAWN_POINT are names of both halves and carry the same code
//   both ways. The server's stream holds only server messages, so there the code always means the
//   server's message (the code alone, 2 bytes); the client's longer PING never comes back.
// - The zone-data burst holds one message with the fixed code 45 (bytes 2D 00) that is not in the
//   headers file. It is taken only when no named server message has that code.
// - INSTANCE_LOAD_SPAWN_POINT goes out as the low byte of its code followed by 01, whatever the
//   second byte of the code is; such bytes are taken for it when no named message has them.
// - The GENERAL_CHAT_OWNER / _NO_OWNER messages end with the chat channel byte, and
//   ITEM_PAGE_PACKET with its 5 trailing bytes: those bytes have no code of their own and belong
//   to the message before them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "bot/ParsedMessages.h"
#include "protocol/Opcodes.h"

namespace zelk::bot {

class FieldReader;

// Total length of the message at the start of bytes (which holds at least its 2 code bytes),
// or 0 while more bytes are needed to tell. Used for messages whose length varies.
using MessageLengthRule = size_t (*)(std::span<const uint8_t> bytes);
// Reads the fields after the 2 code bytes into out. The reader records a read past the end.
using MessageParser = void (*)(FieldReader& in, ParsedMessage& out);

struct MessageLayout {
    int index;                     // ServerOp index, or kCharacterInfoIndex
    const char* name;              // headers-file name (kCharacterInfoName for code 45)
    size_t fixedLength;            // total length, code included; 0 when lengthRule decides
    MessageLengthRule lengthRule;  // null for fixed-length messages
    MessageParser parse;
};

// Every layout the bot knows that has a code in the headers file, in ServerOp order.
std::span<const MessageLayout> ServerMessageLayouts();
// The layout of the fixed-code-45 message of the zone-data burst.
const MessageLayout& CharacterInfoLayout();
// The layout of a ServerOp index (or kCharacterInfoIndex), or null.
const MessageLayout* FindMessageLayout(int index);

// Length of the message at the start of bytes by its layout: 0 while more bytes are needed.
size_t MessageLength(const MessageLayout& layout, std::span<const uint8_t> bytes);
// One readable line about a whole message, or "malformed: ..." when it does not parse.
std::string DescribeServerMessage(const MessageLayout& layout, std::span<const uint8_t> message);

// Field values of a DISPATCH message (the redirect to another game server).
struct DispatchInfo {
    uint16_t family = 0;      // 2: IPv4
    uint16_t port = 0;        // host order (sent in network order)
    uint8_t address[4] = {};  // a.b.c.d
    uint32_t value26 = 0;     // the three values the login server passed through
    uint16_t value31 = 0;
    uint32_t value34 = 0;
};
// Reads a DISPATCH message; false when it is not 38 bytes long.
bool ParseDispatch(std::span<const uint8_t> message, DispatchInfo& out);

}  // namespace zelk::bot
