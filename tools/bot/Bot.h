// Bot: zelk-bot's scripted game client. Logs in through zelk-login's text protocol, connects to
// the game server, runs the handshake (CLIENT_SEED, SERVER_SEED, VERIFY_CLIENT) with the stream
// cipher, and splits what the server sends into messages. Every wait has a deadline; every
// failure comes back as a status with a readable text in Error(). One thread per Bot.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "bot/BotConnection.h"
#include "bot/BotMessage.h"
#include "bot/LoginClient.h"
#include "bot/MessageCatalog.h"
#include "bot/MessageSplitter.h"
#include "net/CipherState.h"
#include "protocol/Opcodes.h"

namespace zelk::bot {

struct BotConfig {
    std::string loginHost = "127.0.0.1";
    uint16_t loginPort = 9114;
    std::string account;
    std::string password;
    std::string headersPath = "runtime/Data/GameHeaders.ini";
    // Deadline of each step: the login answer, connecting, the SERVER_SEED answer.
    std::chrono::milliseconds stepTimeout{10000};
};

enum class BotStatus {
    Ok,        // the step is done (Poll: the connection is still open)
    Closed,    // the game server closed the connection
    TimedOut,  // the deadline passed first
    Failed,    // see Error()
};
const char* BotStatusName(BotStatus status);

class Bot {
public:
    static constexpr size_t kSeedBytes = 64;
    static constexpr size_t kClientSeedLength = 2 + kSeedBytes;
    static constexpr size_t kVerifyClientLength = 64;
    static constexpr size_t kVerify1Offset = 12;
    static constexpr size_t kVerify2Offset = 20;

    explicit Bot(BotConfig config);
    ~Bot() { Close(); }
    Bot(const Bot&) = delete;
    Bot& operator=(const Bot&) = delete;

    // Asks zelk-login for a ticket (game server address and verification values).
    BotStatus Login();
    // Reads the message codes (once) and connects to the ticket's game server.
    BotStatus Connect();
    // CLIENT_SEED out, SERVER_SEED back (the cipher is then on both ways), VERIFY_CLIENT out.
    BotStatus Handshake();
    // Waits up to timeout for bytes, then takes everything that has arrived and splits it into
    // messages (appended to Messages(), each passed to the message callback). Ok while the
    // connection is open, Closed once the server closed it, Failed on a socket error or a
    // message the bot cannot take apart (the rest of that stream is not read).
    BotStatus Poll(std::chrono::milliseconds timeout);
    // Polls until a message with the code of index arrives that no earlier WaitFor returned;
    // copies it to message when given.
    BotStatus WaitFor(ServerOp::Index index, std::chrono::milliseconds timeout, BotMessage* message = nullptr);
    // Polls until the server closes the connection: Closed, or TimedOut / Failed.
    BotStatus WaitClosed(std::chrono::milliseconds timeout);
    // Sends one packet, through the cipher once it is on.
    BotStatus Send(std::span<const uint8_t> packet);
    // Sends one client message: the code that the headers file gives position, then body.
    BotStatus SendMessage(ClientOp::Position position, std::span<const uint8_t> body = {});
    // Closes the game connection (the server sees an orderly close).
    void Close();

    const std::string& Error() const { return error_; }
    const LoginTicket& Ticket() const { return ticket_; }
    // Replaces the ticket, e.g. to connect without zelk-login or with forged values.
    void SetTicket(const LoginTicket& ticket) { ticket_ = ticket; }
    const MessageCatalog& Catalog() const { return catalog_; }
    bool IsConnected() const { return connection_.IsOpen(); }
    bool ClosedByServer() const { return closedByServer_; }

    // Every message received since the connection opened (or the last ClearMessages).
    const std::vector<BotMessage>& Messages() const { return messages_; }
    void ClearMessages();

    // Called for each message as it is split off the stream.
    void OnMessage(std::function<void(const BotMessage&)> callback) { onMessage_ = std::move(callback); }
    // Called with one line per step taken (logged in, connected, seed received, ...).
    void OnStep(std::function<void(const std::string&)> callback) { onStep_ = std::move(callback); }

private:
    BotStatus Fail(std::string text);
    void Step(const std::string& text);
    // Reads until the deadline gives the first chunk, then whatever is already waiting.
    BotStatus ReadAvailable(Clock::time_point deadline);
    // Applies the stream cipher in place; every call restarts the keystream.
    void Cipher(std::span<uint8_t> bytes);

    BotConfig config_;
    LoginTicket ticket_;
    MessageCatalog catalog_;
    BotConnection connection_;
    MessageSplitter splitter_{catalog_};
    CipherState cipher_{};           // all zero: the state the handshake installs
    bool decipherIncoming_ = false;  // from the moment CLIENT_SEED has gone out
    bool encipherOutgoing_ = false;  // from the moment SERVER_SEED has arrived
    bool closedByServer_ = false;
    std::vector<BotMessage> messages_;
    size_t waitCursor_ = 0;  // messages before this were already handed out by WaitFor
    std::string error_;
    std::function<void(const BotMessage&)> onMessage_;
    std::function<void(const std::string&)> onStep_;
};

}  // namespace zelk::bot
