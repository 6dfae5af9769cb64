// Bot: login, connection, handshake and the receive loop of zelk-bot. The bot's thread only.
//
// The stream cipher restarts its keystream with every call, as the game server's does: the bot
// enciphers each packet it sends in one call, so the server (which restarts per received chunk)
// sees the same keystream as long as one packet arrives as one chunk. On the receiving side the
// bot restarts per received chunk, but it cannot see where the server's packets began, so with a
// state that has a non-zero table the two sides could fall out of step whenever TCP joins or
// splits the server's packets. The handshake installs the all-zero state, under which every
// keystream byte is 0 and the point is moot; the cipher is still applied so that a non-zero
// state would only need to be installed.
#include "bot/Bot.h"

#include <algorithm>
#include <random>

#include "net/StreamCipher.h"
#include "protocol/PacketWriter.h"

namespace zelk::bot {

namespace {

constexpr size_t kReceiveBuffer = 8192;
// Reads of data already waiting that one Poll takes before it returns, so that a busy server
// cannot keep Poll from returning.
constexpr int kMaxReadsPerPoll = 64;

std::string Address(const std::string& host, uint16_t port) {
    return host + ":" + std::to_string(port);
}

}  // namespace

const char* BotStatusName(BotStatus status) {
    switch (status) {
        case BotStatus::Ok:
            return "ok";
        case BotStatus::Closed:
            return "closed by the server";
        case BotStatus::TimedOut:
            return "timed out";
        case BotStatus::Failed:
            return "failed";
    }
    return "?";
}

Bot::Bot(BotConfig config) : config_(std::move(config)) {}

BotStatus Bot::Login() {
    std::string reason;
    LoginTicket ticket;
    const LoginClient::Result result = LoginClient::Login(config_.loginHost, config_.loginPort, config_.account,
                                                          config_.password, config_.stepTimeout, ticket, reason);
    if (result == LoginClient::Result::Refused)
        return Fail("the login server refused " + config_.account + ": " + reason);
    if (result != LoginClient::Result::Accepted) return Fail(reason);
    ticket_ = ticket;
    Step("logged in as " + config_.account + ": game server " + Address(ticket_.gameHost, ticket_.gamePort));
    return BotStatus::Ok;
}

BotStatus Bot::Connect() {
    Close();
    if (!catalog_.Loaded()) {
        std::string reason;
        if (!catalog_.Load(config_.headersPath, reason)) return Fail(reason);
    }
    if (ticket_.gameHost.empty() || ticket_.gamePort == 0) return Fail("no game server to connect to: log in first");
    std::string reason;
    if (!connection_.Open(ticket_.gameHost, ticket_.gamePort, reason)) return Fail("game server: " + reason);
    splitter_.Reset();
    messages_.clear();
    waitCursor_ = 0;
    cipher_ = CipherState{};
    decipherIncoming_ = false;
    encipherOutgoing_ = false;
    closedByServer_ = false;
    error_.clear();
    Step("connected to the game server " + Address(ticket_.gameHost, ticket_.gamePort));
    return BotStatus::Ok;
}

BotStatus Bot::Handshake() {
    if (!connection_.IsOpen()) return Fail("not connected to the game server");
    const std::optional<uint16_t> seedCode = catalog_.ClientCode(ClientOp::CLIENT_SEED);
    const std::optional<uint16_t> verifyCode = catalog_.ClientCode(ClientOp::VERIFY_CLIENT);
    if (!seedCode || !verifyCode) return Fail("the message codes are not loaded");

    // CLIENT_SEED: the code and 64 random bytes. Nothing derives a key from them today.
    std::random_device random;
    PacketWriter seed;
    seed.Put16(*seedCode);
    for (size_t i = 0; i < kSeedBytes; i += 4) seed.Put32(random());
    const std::span<uint8_t> seedBytes = seed.View();
    BotStatus status = Send(seedBytes);
    if (status != BotStatus::Ok) return status;
    Step("sent CLIENT_SEED (" + std::to_string(seedBytes.size()) + " bytes)");
    // The server turns its cipher on before it sends SERVER_SEED, so everything from here on
    // arrives enciphered.
    decipherIncoming_ = true;

    const size_t before = messages_.size();
    const Clock::time_point deadline = Clock::now() + config_.stepTimeout;
    while (messages_.size() == before) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            error_ =
                "no SERVER_SEED from the game server within " + std::to_string(config_.stepTimeout.count()) + " ms";
            return BotStatus::TimedOut;
        }
        status = Poll(left);
        if (status == BotStatus::Closed && messages_.size() == before) {
            error_ = "the game server closed the connection before SERVER_SEED";
            return status;
        }
        if (status == BotStatus::Failed) return status;
    }
    const BotMessage& first = messages_[before];
    if (first.code != catalog_.ServerCode(ServerOp::SERVER_SEED)) {
        return Fail("expected SERVER_SEED first, the game server sent " + first.name);
    }
    Step("seed received: cipher on");
    encipherOutgoing_ = true;

    PacketWriter verify;
    verify.Put16(*verifyCode);
    verify.Fill(0, kVerify1Offset - 2);
    verify.Put32(ticket_.verify1);
    verify.Fill(0, kVerify2Offset - kVerify1Offset - 4);
    verify.Put32(ticket_.verify2);
    verify.Fill(0, kVerifyClientLength - kVerify2Offset - 4);
    status = Send(verify.View());
    if (status != BotStatus::Ok) return status;
    // The values are a one-use proof of the login: they are not printed.
    Step("sent VERIFY_CLIENT (" + std::to_string(kVerifyClientLength) + " bytes)");
    return BotStatus::Ok;
}

BotStatus Bot::Poll(std::chrono::milliseconds timeout) {
    if (closedByServer_) return BotStatus::Closed;
    if (splitter_.Failed()) return Fail(splitter_.Error());
    if (!connection_.IsOpen()) return Fail("not connected to the game server");
    return ReadAvailable(Clock::now() + timeout);
}

BotStatus Bot::WaitFor(ServerOp::Index index, std::chrono::milliseconds timeout, BotMessage* message) {
    const std::optional<uint16_t> code = catalog_.ServerCode(index);
    if (!code) return Fail(std::string("the message codes do not name ") + kServerOpcodeNames[index]);
    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
        for (; waitCursor_ < messages_.size(); ++waitCursor_) {
            if (messages_[waitCursor_].code != *code) continue;
            if (message != nullptr) *message = messages_[waitCursor_];
            ++waitCursor_;
            return BotStatus::Ok;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            error_ =
                std::string("no ") + kServerOpcodeNames[index] + " within " + std::to_string(timeout.count()) + " ms";
            return BotStatus::TimedOut;
        }
        const BotStatus status = Poll(left);
        if (status != BotStatus::Ok && waitCursor_ == messages_.size()) {
            if (status == BotStatus::Closed)
                error_ = std::string("closed by the server before ") + kServerOpcodeNames[index];
            return status;
        }
    }
}

BotStatus Bot::WaitClosed(std::chrono::milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        const BotStatus status = Poll(std::max(left, std::chrono::milliseconds(0)));
        if (status != BotStatus::Ok) return status;
        if (left.count() <= 0) {
            error_ = "the game server kept the connection open for " + std::to_string(timeout.count()) + " ms";
            return BotStatus::TimedOut;
        }
    }
}

BotStatus Bot::Send(std::span<const uint8_t> packet) {
    if (!connection_.IsOpen()) return Fail("not connected to the game server");
    std::vector<uint8_t> bytes(packet.begin(), packet.end());
    if (encipherOutgoing_) Cipher(bytes);
    std::string reason;
    if (!connection_.SendAll(bytes, Clock::now() + config_.stepTimeout, reason)) return Fail("game server: " + reason);
    return BotStatus::Ok;
}

BotStatus Bot::SendMessage(ClientOp::Position position, std::span<const uint8_t> body) {
    const std::optional<uint16_t> code = catalog_.ClientCode(position);
    if (!code) {
        return Fail(std::string("the message codes do not name ") +
                    (position < ClientOp::COUNT ? kClientOpcodeNames[position] : "that client message"));
    }
    PacketWriter message;
    message.Put16(*code);
    if (!body.empty()) message.Write(body.data(), body.size());
    return Send(message.View());
}

void Bot::Close() {
    if (connection_.IsOpen()) {
        connection_.Close();
        Step("closed the connection");
    }
}

void Bot::ClearMessages() {
    messages_.clear();
    waitCursor_ = 0;
}

BotStatus Bot::Fail(std::string text) {
    error_ = std::move(text);
    return BotStatus::Failed;
}

void Bot::Step(const std::string& text) {
    if (onStep_) onStep_(text);
}

BotStatus Bot::ReadAvailable(Clock::time_point deadline) {
    uint8_t buffer[kReceiveBuffer];
    for (int reads = 0; reads < kMaxReadsPerPoll; ++reads) {
        size_t received = 0;
        std::string reason;
        // After the first chunk only what is already waiting is taken.
        const Clock::time_point until = reads == 0 ? deadline : Clock::time_point::min();
        switch (connection_.Receive(buffer, received, until, reason)) {
            case BotConnection::ReadResult::Data:
                break;
            case BotConnection::ReadResult::TimedOut:
                return BotStatus::Ok;
            case BotConnection::ReadResult::Closed:
                closedByServer_ = true;
                connection_.Close();
                if (splitter_.Pending() != 0) {
                    Step("closed by the game server (" + std::to_string(splitter_.Pending()) +
                         " bytes of an unfinished message dropped)");
                } else {
                    Step("closed by the game server");
                }
                return BotStatus::Closed;
            case BotConnection::ReadResult::Failed:
                return Fail("game server: " + reason);
        }
        const std::span<uint8_t> chunk(buffer, received);
        if (decipherIncoming_) Cipher(chunk);
        const size_t before = messages_.size();
        const bool parsed = splitter_.Feed(chunk, messages_);
        for (size_t i = before; i < messages_.size(); ++i) {
            if (onMessage_) onMessage_(messages_[i]);
        }
        if (!parsed) return Fail(splitter_.Error());
    }
    return BotStatus::Ok;
}

void Bot::Cipher(std::span<uint8_t> bytes) {
    // Every call restarts the keystream: per sent packet and per received chunk, like the server.
    StreamCipher(bytes.data(), bytes.data(), static_cast<int32_t>(bytes.size()), &cipher_);
}

}  // namespace zelk::bot
