// The bot's table of server-to-client message layouts, put together from the area files, with
// the messages of the handshake and the login-server redirect, and the generic length, parse and
// describe steps. Read-only data; any thread.
#include "bot/MessageLayouts.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

#include "bot/MessageLayoutsReader.h"
#include "protocol/FieldReaders.h"

namespace zelk::bot {

namespace {

// 2 code bytes and 20 seed bytes.
constexpr size_t kServerSeedLength = 22;  // code + 20 seed bytes
// Layout after the 2 code bytes: family 2-3, port 4-5, address 6-9, unread 10-25, value26 26-29,
// unread 30, value31 31-32, unread 33, value34 34-37.
constexpr size_t kDispatchLength = 38;

void ParseServerSeed(FieldReader& in, ParsedMessage& out) {
    SetBytes(out, "seed", in.Bytes(kServerSeedLength - 2));
}

void ParseDispatchFields(FieldReader& in, ParsedMessage& out) {
    SetInt(out, "family", in.U16());
    const uint8_t high = in.U8();
    // The high byte is read first, so the bytes 1F 90 give 0x1F90 = 8080.
    const int port = (high << 8) | in.U8();  // network order
    SetInt(out, "port", port);
    const std::vector<uint8_t> a = in.Bytes(4);
    char address[24] = "";
    if (a.size() == 4) std::snprintf(address, sizeof address, "%u.%u.%u.%u", a[0], a[1], a[2], a[3]);
    SetText(out, "address", address);
    SetText(out, "endpoint", std::string(address) + ":" + std::to_string(port));
    in.Skip(16);
    SetInt(out, "value26", in.U32());
    in.Skip(1);
    SetInt(out, "value31", in.U16());
    in.Skip(1);
    SetInt(out, "value34", in.U32());
}

// PING and the spawn-point prompt: the code alone.
void ParseCodeOnly(FieldReader&, ParsedMessage&) {}

// These handshake messages all have fixed lengths, so none needs a length rule.
constexpr std::array kHandshakeLayouts = {
    MessageLayout{ServerOp::SERVER_SEED, "SERVER_SEED", kServerSeedLength, nullptr, ParseServerSeed},
    MessageLayout{ServerOp::DISPATCH, "DISPATCH", kDispatchLength, nullptr, ParseDispatchFields},
    MessageLayout{ServerOp::PING, "PING", 2, nullptr, ParseCodeOnly},
    MessageLayout{ServerOp::INSTANCE_LOAD_REQUEST_SPAWN_POINT, "INSTANCE_LOAD_REQUEST_SPAWN_POINT", 2, nullptr,
                  ParseCodeOnly},
};

// Example: with n = 3 the message is 2 + 4 + 2 + 12 = 20 bytes.
void ParseCharacterInfo(FieldReader& in, ParsedMessage& out) {
    SetInt(out, "agentId", in.U32());
    SetInts(out, "values", ReadWords(in, in.U16()));
}

// code 45; u32 agent id; u16 n; n u32.
constexpr MessageLayout kCharacterInfoLayout{kCharacterInfoIndex, kCharacterInfoName, 0, CountedLength<6, 8, 4>,
                                             ParseCharacterInfo};

const std::vector<MessageLayout>& AllLayouts() {
    // Built once, on the first call, from the handshake and area tables. stable_sort keeps the
    // listed order among equal indices, so the linear search in FindMessageLayout finds the
    // first-listed layout. The code-45 layout is not in this list.
    static const std::vector<MessageLayout> all = [] {
        std::vector<MessageLayout> layouts(kHandshakeLayouts.begin(), kHandshakeLayouts.end());
        for (std::span<const MessageLayout> area :
             {ItemMessageLayouts(), LoadingMessageLayouts(), WorldMessageLayouts()}) {
            layouts.insert(layouts.end(), area.begin(), area.end());
        }
        std::stable_sort(layouts.begin(), layouts.end(),
                         [](const MessageLayout& a, const MessageLayout& b) { return a.index < b.index; });
        return layouts;
    }();
    return all;
}

}  // namespace

// The span views the static vector, so it stays valid for the rest of the program.
std::span<const MessageLayout> ServerMessageLayouts() {
    return AllLayouts();
}

const MessageLayout& CharacterInfoLayout() {
    return kCharacterInfoLayout;
}

const MessageLayout* FindMessageLayout(int index) {
    // Code 45 is tested first because it is kept outside AllLayouts.
    if (index == kCharacterInfoIndex) return &kCharacterInfoLayout;
    for (const MessageLayout& layout : AllLayouts()) {
        if (layout.index == index) return &layout;
    }
    return nullptr;
}

size_t MessageLength(const MessageLayout& layout, std::span<const uint8_t> bytes) {
    if (layout.fixedLength != 0) return layout.fixedLength;
    // A fixed length is returned even when fewer bytes are present. A rule is asked only once both
    // code bytes are there.
    return bytes.size() < 2 ? 0 : layout.lengthRule(bytes);
}

std::optional<ParsedMessage> ParseServerMessage(int index, std::span<const uint8_t> message) {
    const MessageLayout* layout = FindMessageLayout(index);
    // A length of 0 from a rule still waiting for bytes also fails here, since a message is never
    // 0 bytes long.
    if (layout == nullptr || message.size() < 2 || MessageLength(*layout, message) != message.size()) {
        return std::nullopt;
    }
    ParsedMessage parsed;
    parsed.index = layout->index;
    parsed.name = layout->name;
    FieldReader in(message);
    // The 2 code bytes are skipped, so every parser starts at the first field.
    in.Skip(2);
    layout->parse(in, parsed);
    // The fields must use up exactly the bytes the length rule gave.
    if (!in.Ok() || in.Left() != 0) return std::nullopt;
    return parsed;
}

std::string DescribeServerMessage(const MessageLayout& layout, std::span<const uint8_t> message) {
    const std::optional<ParsedMessage> parsed = ParseServerMessage(layout.index, message);
    if (!parsed) return "malformed: " + std::to_string(message.size()) + " bytes do not read as " + layout.name;
    return parsed->Describe();
}

bool ParseDispatch(std::span<const uint8_t> message, DispatchInfo& out) {
    // Only the length is checked, not the code. Fields are read at fixed offsets, the same ones
    // ParseDispatchFields walks through.
    if (message.size() != kDispatchLength) return false;
    const uint8_t* p = message.data();
    out.family = ReadU16(p + 2);
    out.port = static_cast<uint16_t>((p[4] << 8) | p[5]);
    for (int i = 0; i < 4; ++i) out.address[i] = p[6 + i];
    out.value26 = ReadU32(p + 26);
    out.value31 = ReadU16(p + 31);
    out.value34 = ReadU32(p + 34);
    return true;
}

}  // namespace zelk::bot
