// The table of server-to-client message layouts known to zelk-bot, with their describers.
// Read-only data; any thread.
#include "bot/MessageLayouts.h"

#include <array>
#include <cstdio>

#include "protocol/FieldReaders.h"

namespace zelk::bot {

namespace {

constexpr size_t kServerSeedLength = 22;  // code + 20 seed bytes
constexpr size_t kDispatchLength = 38;

std::string DescribeServerSeed(std::span<const uint8_t> message) {
    bool allZero = true;
    for (size_t i = 2; i < message.size(); ++i) allZero = allZero && message[i] == 0;
    char text[80];
    std::snprintf(text, sizeof text, "%zu seed bytes, %s", message.size() - 2, allZero ? "all zero" : "not all zero");
    return text;
}

std::string DescribeDispatch(std::span<const uint8_t> message) {
    DispatchInfo info;
    if (!ParseDispatch(message, info)) return "malformed";
    char text[160];
    std::snprintf(text, sizeof text, "go to %u.%u.%u.%u:%u (family %u), values %u, %u, %u", info.address[0],
                  info.address[1], info.address[2], info.address[3], info.port, info.family, info.value26, info.value31,
                  info.value34);
    return text;
}

constexpr std::array kLayouts = {
    MessageLayout{ServerOp::SERVER_SEED, kServerSeedLength, nullptr, DescribeServerSeed},
    MessageLayout{ServerOp::DISPATCH, kDispatchLength, nullptr, DescribeDispatch},
};

}  // namespace

std::span<const MessageLayout> ServerMessageLayouts() {
    return kLayouts;
}

bool ParseDispatch(std::span<const uint8_t> message, DispatchInfo& out) {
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
