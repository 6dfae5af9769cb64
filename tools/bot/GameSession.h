// GameSession: a bot that plays a game client in the world: after the handshake it loads the
// zone as the client does, answers every PING, keeps an InstanceView of what the server shows,
// and walks, turns, speaks and logs out on request. Every wait has a deadline. One thread per
// session.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "bot/Bot.h"
#include "bot/InstanceView.h"
#include "bot/ParsedMessages.h"

namespace zelk::bot {

// One server message as the session took it in, with the moment it was read off the socket.
struct ReceivedMessage {
    ParsedMessage message;
    Clock::time_point at{};
};

// The loading follows the server's messages: INSTANCE_LOAD_REQUEST_ITEMS when the load prompt
// (INSTANCE_LOAD_DISTRICT_INFO) arrives, INSTANCE_LOAD_REQUEST_SPAWN_POINT when the item stream
// ends (INSTANCE_LOAD_CHARINFO_TERMINATOR) or the server prompts for it, and
// INSTANCE_LOAD_REQUEST_ZONE_DATA when the spawn point arrives; FADE_INTO_MAP ends it.
class GameSession {
public:
    // Client message sizes, code included.
    static constexpr size_t kRequestItemsLength = 4;
    static constexpr size_t kPingLength = 6;
    static constexpr size_t kClickLocationLength = 14;
    static constexpr size_t kKeyboardMoveLength = 26;
    static constexpr size_t kKeyboardStopLength = 14;
    static constexpr size_t kKeyboardRotateLength = 10;
    // CHAT_MESSAGE: code, u16 unit count (the prefix included), the prefix, the units, 4 bytes.
    static constexpr size_t ChatMessageLength(size_t textUnits) { return 2 + 2 + 2 * (1 + textUnits) + 4; }

    // Where the loading stands, in the order the client goes through it.
    enum class Stage {
        NotConnected,
        Handshaken,           // waiting for the load prompt
        ItemsRequested,       // INSTANCE_LOAD_REQUEST_ITEMS sent
        SpawnPointRequested,  // INSTANCE_LOAD_REQUEST_SPAWN_POINT sent
        ZoneDataRequested,    // INSTANCE_LOAD_REQUEST_ZONE_DATA sent
        InWorld,              // our FADE_INTO_MAP arrived
        Closed,               // the connection is closed (logged out, dropped or closed by the server)
    };
    static const char* StageName(Stage stage);

    explicit GameSession(BotConfig config);
    GameSession(const GameSession&) = delete;
    GameSession& operator=(const GameSession&) = delete;

    // Login, game connection and handshake; the loading then runs on its own as messages
    // arrive (Poll).
    BotStatus Start();
    // Start, then polls until the character is in the world.
    BotStatus Enter(std::chrono::milliseconds timeout);
    BotStatus WaitInWorld(std::chrono::milliseconds timeout);

    // Waits up to timeout for data, takes in every message (view, callbacks, automatic answers)
    // and sends the answers. Ok while the connection is open.
    BotStatus Poll(std::chrono::milliseconds timeout);
    // Polls until condition holds (checked before every poll). TimedOut names what in Error().
    BotStatus WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
                        const std::string& what);

    // Actions of the player.
    BotStatus ClickLocation(float x, float y, float z);
    BotStatus KeyboardMove(const Position& from, float dx, float dy, uint8_t moveType);
    BotStatus KeyboardStop(const Position& at);
    BotStatus Rotate(float heading, float second = 0.0f);
    // CHAT_MESSAGE with the prefix character and a narrow text (each byte one UTF-16 unit).
    BotStatus Say(const std::string& text, char prefix = '!');
    // CHAT_MESSAGE with any prefix unit and any UTF-16 units.
    BotStatus SendChat(uint16_t prefix, std::span<const uint16_t> units);
    // LOGOUT, then waits until the server closes the connection (Ok when it did).
    BotStatus Logout(std::chrono::milliseconds timeout);
    // Drops the connection without a word, as a crashed client would.
    void Close();

    Stage CurrentStage() const { return stage_; }
    bool InWorld() const { return stage_ == Stage::InWorld; }
    const InstanceView& View() const { return view_; }
    // Where our own agent is now, as the server has it.
    Position OwnPosition() const;

    // Every message taken in since the last ClearReceived. Without history (long runs) none
    // are kept, and the view keeps only its last 100 chat lines.
    const std::vector<ReceivedMessage>& Received() const { return received_; }
    void ClearReceived() { received_.clear(); }
    void KeepHistory(bool keep) { keepHistory_ = keep; }

    // Callbacks, called while Poll takes the messages in.
    void OnReceived(std::function<void(const ReceivedMessage&)> callback) { onReceived_ = std::move(callback); }
    void OnEvent(std::function<void(const ViewEvent&)> callback) { onEvent_ = std::move(callback); }
    void OnChat(std::function<void(const ChatEntry&)> callback) { onChat_ = std::move(callback); }
    void OnStep(std::function<void(const std::string&)> callback) { bot_.OnStep(std::move(callback)); }

    const std::string& Error() const { return error_.empty() ? bot_.Error() : error_; }
    uint32_t PingsAnswered() const { return pingsAnswered_; }
    // Messages that the bot split off the stream but could not read field by field.
    uint32_t Unreadable() const { return unreadable_; }
    // The bot underneath (for Send, ClosedByServer, ...). Its message callback belongs to the
    // session: replacing it stops the session from seeing messages.
    Bot& RawBot() { return bot_; }
    const BotConfig& Config() const { return config_; }

private:
    // The bot's message callback: parse, update the view, note what must be answered.
    void Take(const BotMessage& message);
    // Sends the answers noted while taking messages in.
    BotStatus SendAnswers();
    BotStatus Send(ClientOp::Position position, std::span<const uint8_t> body = {});
    BotStatus Finish(BotStatus status);

    BotConfig config_;
    Bot bot_;
    InstanceView view_;
    Stage stage_ = Stage::NotConnected;
    std::vector<ClientOp::Position> answers_;  // client messages to send after this poll
    std::vector<ReceivedMessage> received_;
    bool keepHistory_ = true;
    size_t chatSeen_ = 0;
    uint32_t pingsAnswered_ = 0;
    uint32_t unreadable_ = 0;
    std::string error_;
    std::vector<ViewEvent> events_;
    std::function<void(const ReceivedMessage&)> onReceived_;
    std::function<void(const ViewEvent&)> onEvent_;
    std::function<void(const ChatEntry&)> onChat_;
};

}  // namespace zelk::bot
