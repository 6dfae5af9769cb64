// MessageCatalog: the game-client message codes that zelk-bot reads from a GameHeaders.ini
// file, joined with the bot's table of server-to-client layouts. Filled once by Load, read-only
// afterwards; one catalog per bot, used from the bot's own thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "bot/MessageLayouts.h"
#include "protocol/Opcodes.h"

namespace zelk::bot {

class MessageCatalog {
public:
    // Reads every message name of the headers file. The names the bot itself sends or takes
    // apart must be present; other names are taken when present (they give unknown messages a
    // name). False with the reason in error.
    bool Load(const std::string& path, std::string& error);

    bool Loaded() const { return loaded_; }

    // Code of a message the bot sends, or of a server message by its index.
    std::optional<uint16_t> ClientCode(ClientOp::Position position) const;
    std::optional<uint16_t> ServerCode(ServerOp::Index index) const;

    // The layout for a code received from the server, or null when the bot cannot take
    // that message apart. Two indices with one code share the first index's layout.
    const MessageLayout* Layout(uint16_t code) const;
    // The header name of a server code, or "" when the file does not name it.
    std::string ServerName(uint16_t code) const;

private:
    std::array<std::optional<uint16_t>, ClientOp::COUNT> client_{};
    std::array<std::optional<uint16_t>, ServerOp::COUNT> server_{};
    std::unordered_map<uint16_t, const MessageLayout*> layouts_;
    bool loaded_ = false;
};

}  // namespace zelk::bot
