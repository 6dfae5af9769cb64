// MessageCatalog: loading the codes of GameHeaders.ini with the server's own ConfigLoader (so
// that both sides read a code the same way) and indexing the bot's layouts by code.
// The bot's thread only.
#include "bot/MessageCatalog.h"

#include "common/ConfigLoader.h"
#include "common/LogFile.h"

namespace zelk::bot {

namespace {

// The client messages the bot sends today.
constexpr ClientOp::Position kRequiredClient[] = {ClientOp::CLIENT_SEED, ClientOp::VERIFY_CLIENT};

std::string Lower(const char* text) {
    std::string lowered(text);
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lowered;
}

bool HasKey(const ConfigLoader& headers, const char* name) {
    const std::string key = Lower(name);
    for (const ConfigLoader::Entry& entry : headers.Entries()) {
        if (entry.name == key) return true;
    }
    return false;
}

// The code of name, or nothing when the file lacks it.
std::optional<uint16_t> CodeOf(ConfigLoader& headers, const char* name) {
    uint16_t code = 0;
    if (!HasKey(headers, name) || headers.GetHex16(name, code) != 0) return std::nullopt;
    return code;
}

}  // namespace

bool MessageCatalog::Load(const std::string& path, std::string& error) {
    *this = MessageCatalog();
    // The loader reports through a log; an unopened one stays silent, and the bot words its
    // own errors below.
    LogFile quiet;
    ConfigLoader headers;
    const int loaded = headers.Load(path.c_str(), quiet);
    if (loaded == ConfigLoader::kErrorMissing) {
        error = "cannot read the message codes file " + path;
        return false;
    }
    if (loaded != 0) {
        error = "the message codes file " + path + " has a line without \"=\"";
        return false;
    }

    for (size_t i = 0; i < kClientOpcodeNames.size(); ++i) client_[i] = CodeOf(headers, kClientOpcodeNames[i]);
    for (size_t i = 0; i < kServerOpcodeNames.size(); ++i) server_[i] = CodeOf(headers, kServerOpcodeNames[i]);

    std::string missing;
    for (ClientOp::Position position : kRequiredClient) {
        if (!client_[position]) missing += std::string(missing.empty() ? "" : ", ") + kClientOpcodeNames[position];
    }
    for (const MessageLayout& layout : ServerMessageLayouts()) {
        if (!server_[layout.index]) {
            missing += std::string(missing.empty() ? "" : ", ") + kServerOpcodeNames[layout.index];
            continue;
        }
        layouts_.emplace(*server_[layout.index], &layout);  // the first index of a code wins
    }
    if (!missing.empty()) {
        error = "the message codes file " + path + " does not name " + missing;
        *this = MessageCatalog();
        return false;
    }
    loaded_ = true;
    return true;
}

std::optional<uint16_t> MessageCatalog::ClientCode(ClientOp::Position position) const {
    return position < ClientOp::COUNT ? client_[position] : std::nullopt;
}

std::optional<uint16_t> MessageCatalog::ServerCode(ServerOp::Index index) const {
    return index < ServerOp::COUNT ? server_[index] : std::nullopt;
}

const MessageLayout* MessageCatalog::Layout(uint16_t code) const {
    auto found = layouts_.find(code);
    return found == layouts_.end() ? nullptr : found->second;
}

std::string MessageCatalog::ServerName(uint16_t code) const {
    for (size_t i = 0; i < server_.size(); ++i) {
        if (server_[i] == code) return kServerOpcodeNames[i];
    }
    return "";
}

}  // namespace zelk::bot
