// The client text protocol of zelk-login: line framing, request parsing and the login check
// against the accounts table. Passwords are never logged. Main thread only.
#include "ClientPort.h"

#include <cstdio>
#include <vector>

#include "GameLink.h"
#include "ListeningPort.h"
#include "LoginConfig.h"
#include "LoginDatabase.h"
#include "PendingLogins.h"
#include "common/LogFile.h"
#include "common/PerfClock.h"
#include "common/Sha256.h"
#include "platform/Clock.h"

namespace zelk {

namespace {

// Passed with the function name and line to log_.SetLocation before each warning, so every warning
// records where it was raised.
constexpr const char* kSourceModule = ".\\tools\\login\\ClientPort";
// An account at this access level is refused every login, before the suspension check runs.
constexpr uint8_t kBannedLevel = 0;
// An account at this level is refused only while its mark lasts (see Login); once it has run out,
// the login goes on as usual.
constexpr uint8_t kSuspendedLevel = 25;
// durationOfMark is multiplied by this, so the mark's duration is counted in hours.
constexpr int64_t kSecondsPerHour = 3600;
// The longest account name or password accepted; a longer word makes Answer reply "ERR bad
// request".
constexpr size_t kMaxField = 64;

// Splits on the space character only, so tabs stay inside a word, and runs of spaces give no empty
// words: "  LOGIN  bob pw " gives three words. The views point into line, so they are valid only
// while the caller's buffer lives.
std::vector<std::string_view> SplitWords(std::string_view line) {
    std::vector<std::string_view> words;
    size_t k = 0;
    while (k < line.size()) {
        while (k < line.size() && line[k] == ' ') ++k;
        const size_t start = k;
        while (k < line.size() && line[k] != ' ') ++k;
        // After trailing spaces, k reaches the end with start == k, so no empty word is added.
        if (k > start) words.push_back(line.substr(start, k - start));
    }
    return words;
}

// Printable, without spaces or control characters, and of a sane length.
bool ValidField(std::string_view field) {
    if (field.empty() || field.size() > kMaxField) return false;
    for (char c : field) {
        const auto byte = static_cast<unsigned char>(c);
        // Rejects the space, every control byte below it and DEL; bytes from 0x80 upward pass.
        if (byte <= 0x20 || byte == 0x7F) return false;
    }
    return true;
}

}  // namespace

ClientPort::ClientPort(const LoginConfig& config, LogFile& log, LoginDatabase& database, PendingLogins& pending,
                       const GameLink& gameLink)
    : config_(config), log_(log), database_(database), pending_(pending), gameLink_(gameLink) {}

bool ClientPort::Start() {
    // The connection cap is kMaxClients.
    const ListeningPort port{"Login Client Port", "client", config_.clientPort, kMaxClients};
    if (!StartListening(server_, port, config_.bindAddress, log_)) return false;
    log_.Success("Waiting for clients on port %u.", config_.clientPort);
    return true;
}

void ClientPort::Shutdown() {
    server_.Shutdown(true);
}

void ClientPort::Update() {
    // Runs the socket work first, so packets it receives are handled in this same pass.
    server_.Update();
    // Read once per pass and used for every activity stamp, the idle check and the pending logins.
    const uint32_t now = PerfClock::NowMs();
    NetPacket packet;
    while (server_.NextReceived(packet) == 0) {
        const int16_t id = packet.connectionId;
        if (packet.length == PKT_OPENED) {
            // A new connection starts a fresh record, replacing any left under a reused id.
            clients_[id] = Client{std::string(), now, false};
        } else if (packet.length == PKT_CLOSED) {
            clients_.erase(id);
        } else if (packet.length > 0 && packet.data != nullptr) {
            auto it = clients_.find(id);
            // Data for an unknown id or a closing client is dropped, so no more answers follow a
            // scheduled close.
            if (it != clients_.end() && !it->second.closing) {
                OnData(id, it->second, packet.data, static_cast<size_t>(packet.length), now);
            }
        }
        // Every packet is freed, including the opened and closed notices.
        FreePacketData(packet);
    }
    for (auto& [id, client] : clients_) {
        // Both values are uint32_t, so the unsigned difference stays right when the millisecond
        // counter wraps. The closing flag keeps a client from being closed again on every pass
        // until its PKT_CLOSED erases it.
        if (!client.closing && now - client.lastActive >= kIdleMs) {
            log_.Info("Closing idle client connection %d.", id);
            Close(id, client);
        }
    }
}

void ClientPort::Reply(int16_t id, const std::string& text) {
    // Answer returns text without a line end; every reply gets exactly one.
    std::string line = text + "\n";
    NetPacket packet;
    packet.connectionId = id;
    packet.data = reinterpret_cast<uint8_t*>(line.data());
    packet.length = static_cast<int16_t>(line.size());
    server_.QueueSend(packet);
}

void ClientPort::Close(int16_t id, Client& client) {
    // After the answers already queued: the disconnect timer fires in a later pass.
    client.closing = true;
    NetPacket request;
    request.connectionId = Server::kDisconnectClose;
    request.length = 0;
    // The connection id rides in the time field, cast through uint16_t so a negative id becomes
    // 0x8000 to 0xFFFF instead of being sign-extended.
    request.time = static_cast<uint32_t>(static_cast<uint16_t>(id));
    server_.ScheduleDisconnect(request);
}

void ClientPort::OnData(int16_t id, Client& client, const uint8_t* data, size_t size, uint32_t now) {
    client.lastActive = now;
    // Bytes are kept across receive chunks until a '\n' completes a line.
    client.pending.append(reinterpret_cast<const char*>(data), size);
    size_t start = 0;
    // Handles each complete line in arrival order; start moves past each '\n', and a missing end
    // leaves the rest in pending.
    for (size_t end = client.pending.find('\n'); end != std::string::npos; end = client.pending.find('\n', start)) {
        std::string_view line(client.pending.data() + start, end - start);
        start = end + 1;
        // Accepts CRLF as well as LF line ends.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // The return leaves pending as it is; the client is now closing, so Update hands it no
        // more data.
        if (line.size() > kMaxLine) {
            Reply(id, "ERR line too long");
            Close(id, client);
            return;
        }
        Reply(id, Answer(line, now));
    }
    // Drops the answered lines and keeps only the unfinished tail.
    client.pending.erase(0, start);
    // A tail already longer than kMaxLine can never become a valid line, so the client is closed
    // without waiting for its end, e.g. 201 bytes with no '\n'.
    if (client.pending.size() > kMaxLine) {
        Reply(id, "ERR line too long");
        Close(id, client);
    }
}

std::string ClientPort::Answer(std::string_view line, uint32_t now) {
    const std::vector<std::string_view> words = SplitWords(line);
    // The command word must be exactly "LOGIN", with case kept.
    if (words.empty() || words[0] != "LOGIN") return "ERR unknown command";
    // Requires exactly three words, so an extra word is refused too.
    if (words.size() != 3 || !ValidField(words[1]) || !ValidField(words[2])) return "ERR bad request";
    return Login(words[1], words[2], now);
}

std::string ClientPort::Login(std::string_view account, std::string_view password, uint32_t now) {
    const std::string name(account);
    AccountRow row;
    const LoginDatabase::Result found = database_.FindAccount(account, row);
    if (found == LoginDatabase::Result::Failed) return "ERR database";
    const std::string digest = Sha256Hex(password);
    // The digest is computed even when no account was found. The stored password must have the
    // same text form and length as the Sha256Hex result before the byte comparison runs.
    bool passwordOk = found == LoginDatabase::Result::Found && row.password.size() == digest.size() &&
                      !digest.empty() && ConstantTimeEqual(row.password.data(), digest.data(), digest.size());
    // The override applies only to a found account whose stored password is empty, and only when
    // the configuration allows it.
    if (!passwordOk && found == LoginDatabase::Result::Found && row.password.empty() && config_.allowEmptyPasswords) {
        // Development only: an account without a password takes any password.
        log_.SetLocation(kSourceModule, "ClientPort::Login", __LINE__);
        log_.Warning(
            "Login of \"%s\" accepted without a password check: the account has no password "
            "(AllowEmptyPasswords).",
            name.c_str());
        passwordOk = true;
    }
    // An unknown account and a wrong password get the same answer and the same log line.
    if (!passwordOk) {
        log_.Info("Login refused for \"%s\": unknown account or wrong password.", name.c_str());
        return "ERR bad login";
    }
    if (row.accessLevel == kBannedLevel) {
        log_.Info("Login refused for \"%s\": the account is banned.", name.c_str());
        return "ERR account banned";
    }
    // Widening to int64_t keeps the sum from overflowing; marked at 1000 with a duration of 2
    // gives 1000 + 2 * 3600 = 8200.
    const int64_t suspendedUntil =
        static_cast<int64_t>(row.timeAccountMarked) + static_cast<int64_t>(row.durationOfMark) * kSecondsPerHour;
    if (row.accessLevel == kSuspendedLevel && platform::WallClockSeconds() < suspendedUntil) {
        log_.Info("Login refused for \"%s\": the account is suspended.", name.c_str());
        return "ERR account suspended";
    }

    PendingLogin login;
    login.accountId = row.accountId;
    CharacterRow character;
    const LoginDatabase::Result hasCharacter = database_.FindCharacter(row.accountId, character);
    if (hasCharacter == LoginDatabase::Result::Failed) return "ERR database";
    // A missing character is not an error; the id and zone are still copied from character either
    // way.
    login.hasCharacter = hasCharacter == LoginDatabase::Result::Found;
    login.characterId = character.characterId;
    login.zoneId = character.zoneId;

    uint8_t host[4];
    // The configured address is the default host sent to the client.
    for (size_t k = 0; k < 4; ++k) host[k] = config_.gameHost[k];
    // With gameHostFromLink, the address of the newest authorized game link replaces it; with no
    // such link, the login is refused.
    if (config_.gameHostFromLink && !gameLink_.ReportedAddress(host)) {
        log_.Info("Login refused for \"%s\": no game server is linked.", name.c_str());
        return "ERR no game server";
    }
    uint32_t verify1 = 0, verify2 = 0;
    // Add fills verify1 and verify2, which the client gets back and the game server later forwards
    // for matching.
    if (!pending_.Add(login, now, verify1, verify2)) {
        log_.SetLocation(kSourceModule, "ClientPort::Login", __LINE__);
        log_.Warning("Login refused for \"%s\": too many logins are waiting.", name.c_str());
        return "ERR busy";
    }
    log_.Info("Login accepted for \"%s\" (account %u, %s).", name.c_str(), row.accountId,
              login.hasCharacter ? "with a character" : "no character yet");
    char answer[96];
    std::snprintf(answer, sizeof(answer), "OK %u.%u.%u.%u %u %u %u", host[0], host[1], host[2], host[3],
                  config_.gamePort, verify1, verify2);
    return answer;
}

}  // namespace zelk
