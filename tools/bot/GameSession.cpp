// GameSession: the game client's side of entering the world and being in it: the loading
// requests at the moments the server's messages call for them, PING answers, the instance view,
// and the player's actions as client messages. One thread per session.
#include "bot/GameSession.h"

#include <algorithm>
#include <utility>

#include "protocol/PacketWriter.h"

namespace zelk::bot {

namespace {

// CHAT_MESSAGE writes the unit count plus one for the prefix as a u16, so 0xFFFE text units give
// the largest count, 0xFFFF.
constexpr size_t kMaxChatUnits = 0xFFFE;  // the unit count (prefix included) is a u16
// Applies only with history off: after each message that takes the view past this many chat lines,
// the view is cut back to the last 100.
constexpr size_t kChatKept = 100;         // chat lines a session without history keeps

// Time left until the deadline, clamped at zero so a passed deadline gives 0 ms rather than a
// negative wait.
std::chrono::milliseconds Left(Clock::time_point deadline) {
    return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()),
                    std::chrono::milliseconds(0));
}

}  // namespace

// Used in WaitUntil's timeout text; "?" covers a value outside the enum.
const char* GameSession::StageName(Stage stage) {
    switch (stage) {
        case Stage::NotConnected:
            return "not connected";
        case Stage::Handshaken:
            return "waiting for the load prompt";
        case Stage::ItemsRequested:
            return "items requested";
        case Stage::SpawnPointRequested:
            return "spawn point requested";
        case Stage::ZoneDataRequested:
            return "zone data requested";
        case Stage::InWorld:
            return "in the world";
        case Stage::Closed:
            return "closed";
    }
    return "?";
}

// config_ is declared before bot_, so it is copied from config before bot_ moves it; reordering
// those members would leave config_ holding a moved-from config. Take is registered here, so every
// message the bot reads during Login, Handshake or Poll reaches the session.
GameSession::GameSession(BotConfig config) : config_(config), bot_(std::move(config)) {
    bot_.OnMessage([this](const BotMessage& message) { Take(message); });
}

// Each step runs only if the one before returned Ok; error_ is cleared so Error() shows the bot's
// own error for a failure here.
BotStatus GameSession::Start() {
    error_.clear();
    BotStatus status = bot_.Login();
    if (status == BotStatus::Ok) status = bot_.Connect();
    if (status == BotStatus::Ok) status = bot_.Handshake();
    bot_.ClearMessages();  // the session keeps its own record of what arrived
    // The stage is still NotConnected here, so Finish returns the status without touching the
    // stage.
    if (status != BotStatus::Ok) return Finish(status);
    // The stage must leave NotConnected before SendAnswers, since Send refuses to send while
    // NotConnected.
    stage_ = Stage::Handshaken;
    // Whatever arrived right behind SERVER_SEED may already need an answer.
    return SendAnswers();
}

BotStatus GameSession::Enter(std::chrono::milliseconds timeout) {
    // The deadline is fixed before Start, so the timeout covers login and handshake too: with
    // 10000 ms and a 3000 ms start, WaitInWorld gets about 7000 ms.
    const Clock::time_point deadline = Clock::now() + timeout;
    const BotStatus status = Start();
    if (status != BotStatus::Ok) return status;
    return WaitInWorld(Left(deadline));
}

BotStatus GameSession::WaitInWorld(std::chrono::milliseconds timeout) {
    return WaitUntil([this] { return stage_ == Stage::InWorld; }, timeout, "entry into the world (FADE_INTO_MAP)");
}

BotStatus GameSession::Poll(std::chrono::milliseconds timeout) {
    // Once closed nothing is polled: Closed if the server ended the connection, Failed otherwise
    // (after Close or a drop).
    if (stage_ == Stage::Closed) {
        error_ = "the connection is closed";
        return bot_.ClosedByServer() ? BotStatus::Closed : BotStatus::Failed;
    }
    // bot_.Poll calls Take for each message it reads, which updates the view and queues answers.
    const BotStatus status = bot_.Poll(timeout);
    bot_.ClearMessages();
    if (status == BotStatus::Ok) return SendAnswers();
    // Answers queued by a failing poll cannot be sent, so they are dropped; Finish then decides
    // whether the stage becomes Closed.
    answers_.clear();
    return Finish(status);
}

BotStatus GameSession::WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
                                 const std::string& what) {
    error_.clear();
    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
        // Checked before any poll, so a condition that already holds returns Ok even with a zero
        // timeout.
        if (condition()) return BotStatus::Ok;
        const std::chrono::milliseconds left = Left(deadline);
        if (left.count() <= 0) {
            error_ = "no " + what + " within " + std::to_string(timeout.count()) + " ms (" + StageName(stage_) + ")";
            return BotStatus::TimedOut;
        }
        // Each poll waits only for the time left, so the whole wait stays within timeout.
        const BotStatus status = Poll(left);
        if (status != BotStatus::Ok) {
            // The failing poll may have brought what was awaited: after LOGOUT the server's close
            // makes Finish set Closed, so Logout's wait returns Ok here.
            if (condition()) return BotStatus::Ok;
            error_ = "waiting for " + what + ": " + std::string(BotStatusName(status)) +
                     (bot_.Error().empty() ? "" : ": " + bot_.Error());
            return status;
        }
    }
}

BotStatus GameSession::ClickLocation(float x, float y, float z) {
    PacketWriter body;
    body.PutFloat(x);
    body.PutFloat(y);
    body.PutFloat(z);
    return Send(ClientOp::CLICK_LOCATION, body.View());
}

// With 4-byte floats the body is five floats, the move type and three zero bytes, 24 bytes, which
// with the code is kKeyboardMoveLength (26).
BotStatus GameSession::KeyboardMove(const Position& from, float dx, float dy, uint8_t moveType) {
    PacketWriter body;
    body.PutFloat(from.x);
    body.PutFloat(from.y);
    body.PutFloat(from.z);
    body.PutFloat(dx);
    body.PutFloat(dy);
    body.Put8(moveType);
    body.Fill(0, 3);
    return Send(ClientOp::KEYBOARD_MOVE, body.View());
}

BotStatus GameSession::KeyboardStop(const Position& at) {
    PacketWriter body;
    body.PutFloat(at.x);
    body.PutFloat(at.y);
    body.PutFloat(at.z);
    return Send(ClientOp::KEYBOARD_MOVE_CLIENT_STOP, body.View());
}

BotStatus GameSession::Rotate(float heading, float second) {
    PacketWriter body;
    body.PutFloat(heading);
    body.PutFloat(second);
    return Send(ClientOp::KEYBOARD_ROTATE, body.View());
}

// Each byte is widened through unsigned char, so a byte such as 0xE9 becomes unit 0x00E9 rather
// than a sign-extended value; a multibyte UTF-8 character becomes several units.
BotStatus GameSession::Say(const std::string& text, char prefix) {
    std::vector<uint16_t> units;
    units.reserve(text.size());
    for (char c : text) units.push_back(static_cast<unsigned char>(c));
    return SendChat(static_cast<unsigned char>(prefix), units);
}

BotStatus GameSession::SendChat(uint16_t prefix, std::span<const uint16_t> units) {
    error_.clear();
    if (units.size() > kMaxChatUnits) {
        error_ = "a chat text of " + std::to_string(units.size()) + " units does not fit CHAT_MESSAGE";
        return BotStatus::Failed;
    }
    PacketWriter body;
    // The count includes the prefix: "hi" writes 3, and the body is 2+2+4+4 = 12 bytes, 14 with
    // the code, matching ChatMessageLength(2).
    body.Put16(static_cast<uint16_t>(units.size() + 1));
    body.Put16(prefix);
    for (uint16_t unit : units) body.Put16(unit);
    body.Fill(0, 4);
    return Send(ClientOp::CHAT_MESSAGE, body.View());
}

BotStatus GameSession::Logout(std::chrono::milliseconds timeout) {
    const BotStatus status = Send(ClientOp::LOGOUT);
    if (status != BotStatus::Ok) return status;
    return WaitUntil([this] { return stage_ == Stage::Closed; }, timeout, "close after LOGOUT");
}

// Setting Closed at once makes later Send and Poll calls refuse instead of using the dropped
// connection.
void GameSession::Close() {
    bot_.Close();
    stage_ = Stage::Closed;
}

// Own agent's interpolated position when known; before that the spawn point, and a default
// Position when neither has arrived.
Position GameSession::OwnPosition() const {
    if (const AgentView* self = view_.FindAgent(view_.OwnAgentId()); self != nullptr && self->positionKnown) {
        return self->At(Clock::now());
    }
    return view_.SpawnPoint().value_or(Position{});
}

void GameSession::Take(const BotMessage& message) {
    const Clock::time_point at = Clock::now();
    std::optional<ParsedMessage> parsed = ParseServerMessage(message);
    if (!parsed) {
        // A message that cannot be parsed is only counted: neither the view nor any callback sees
        // it.
        ++unreadable_;
        return;
    }

    // The client's part of the loading, and its answer to the server's ping.
    switch (parsed->index) {
        case ServerOp::INSTANCE_LOAD_DISTRICT_INFO:  // the second half of the load prompt
            if (stage_ == Stage::Handshaken) {
                answers_.push_back(ClientOp::INSTANCE_LOAD_REQUEST_ITEMS);
                stage_ = Stage::ItemsRequested;
            }
            break;
        case ServerOp::INSTANCE_LOAD_CHARINFO_TERMINATOR:  // the item stream is complete
            if (stage_ == Stage::ItemsRequested) {
                answers_.push_back(ClientOp::INSTANCE_LOAD_REQUEST_SPAWN_POINT);
                stage_ = Stage::SpawnPointRequested;
            }
            break;
        case ServerOp::INSTANCE_LOAD_REQUEST_SPAWN_POINT:  // the server prompts for it
            // Accepted from any earlier stage, so the server's prompt can skip the item step;
            // ignored once zone data was requested or the player is in the world.
            if (stage_ != Stage::InWorld && stage_ != Stage::ZoneDataRequested) {
                answers_.push_back(ClientOp::INSTANCE_LOAD_REQUEST_SPAWN_POINT);
                stage_ = Stage::SpawnPointRequested;
            }
            break;
        case ServerOp::INSTANCE_LOAD_SPAWN_POINT:
            if (stage_ != Stage::InWorld && stage_ != Stage::ZoneDataRequested) {
                answers_.push_back(ClientOp::INSTANCE_LOAD_REQUEST_ZONE_DATA);
                stage_ = Stage::ZoneDataRequested;
            }
            break;
        case ServerOp::FADE_INTO_MAP:
            stage_ = Stage::InWorld;
            break;
        case ServerOp::PING:
            answers_.push_back(ClientOp::PING);
            break;
        default:
            break;
    }

    // events_ is reused, and clearing it per message means onEvent_ receives only this message's
    // events.
    events_.clear();
    // The view is updated before any callback runs, so callbacks already see the state this
    // message brings.
    view_.Apply(*parsed, at, &events_);
    ReceivedMessage received{std::move(*parsed), at};
    if (onReceived_) onReceived_(received);
    if (keepHistory_) received_.push_back(std::move(received));
    if (onEvent_) {
        for (const ViewEvent& event : events_) onEvent_(event);
    }
    const std::vector<ChatEntry>& chat = view_.ChatLines();
    // chatSeen_ counts the view's lines already handed to onChat_; a list shorter than that count
    // can only mean it was emptied.
    if (chatSeen_ > chat.size()) chatSeen_ = 0;  // the view's lines were cleared
    // chatSeen_ advances even without a callback, so one set later does not replay older lines.
    for (; chatSeen_ < chat.size(); ++chatSeen_) {
        if (onChat_) onChat_(chat[chatSeen_]);
    }
    // With 101 lines the view is trimmed to 100 and chatSeen_ set to 100, so the next message
    // hands out only lines added after it.
    if (!keepHistory_ && chat.size() > kChatKept) {
        // A long run keeps only the last lines; all of them were handed out above.
        view_.TrimChat(kChatKept);
        chatSeen_ = view_.ChatLines().size();
    }
}

BotStatus GameSession::SendAnswers() {
    std::vector<ClientOp::Position> answers;
    // Swapping empties answers_ before sending; if a send fails, the rest of the local list is
    // dropped with it.
    answers.swap(answers_);
    for (ClientOp::Position position : answers) {
        BotStatus status = BotStatus::Ok;
        if (position == ClientOp::INSTANCE_LOAD_REQUEST_ITEMS) {
            // The request and the PING answer are all-zero bodies of the message length less the
            // 2-byte code: 2 and 4 bytes.
            const uint8_t body[kRequestItemsLength - 2] = {};
            status = Send(position, body);
        } else if (position == ClientOp::PING) {
            const uint8_t body[kPingLength - 2] = {};
            status = Send(position, body);
            // Only answers that were actually sent are counted.
            if (status == BotStatus::Ok) ++pingsAnswered_;
        } else {
            status = Send(position);
        }
        if (status != BotStatus::Ok) return status;
    }
    return BotStatus::Ok;
}

BotStatus GameSession::Send(ClientOp::Position position, std::span<const uint8_t> body) {
    // Refuses both before the handshake and after the close, naming the client message in the
    // error.
    if (stage_ == Stage::Closed || stage_ == Stage::NotConnected) {
        error_ = std::string("cannot send ") + kClientOpcodeNames[position] + ": not connected";
        return BotStatus::Failed;
    }
    error_.clear();
    const BotStatus status = bot_.SendMessage(position, body);
    return status == BotStatus::Ok ? status : Finish(status);
}

// A failed send or poll marks the session Closed only when the bot reports Closed or the
// connection is down; a timeout on a live connection leaves the stage as it was.
BotStatus GameSession::Finish(BotStatus status) {
    if (stage_ == Stage::NotConnected) return status;  // the start failed before the connection
    if (status == BotStatus::Closed || !bot_.IsConnected()) stage_ = Stage::Closed;
    return status;
}

}  // namespace zelk::bot
