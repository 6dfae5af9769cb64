// InstanceView: what one game client knows of its instance, built from the server messages it
// receives: itself, every other agent (name, look, position and move, level, health, energy, ...)
// and the chat lines with their senders; changes a person would notice come back from Apply as
// readable events. The owning bot's thread only.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bot/BotConnection.h"
#include "bot/ParsedMessages.h"

namespace zelk::bot {

struct Position {
    float x = 0;
    float y = 0;
    float z = 0;
};

// One agent as the client sees it. Values the client has not been told yet are empty.
struct AgentView {
    static constexpr float kDefaultSpeed = 288.0f;  // units per second until SET_MY_MISCCAPE tells

    uint32_t agentId = 0;
    uint16_t playerNumber = 0;  // 0 until SET_PLAYER_APPEARANCE or SET_MY_MISCCAPE
    std::string name;
    std::optional<std::array<uint8_t, 4>> appearance;
    bool present = false;  // shown (appearance or position) and not destroyed since
    bool gone = false;     // DESTROY_AGENT arrived; a later showing is a new agent under the id

    // The current straight move as the server announced it (a standing agent has origin ==
    // destination). Where it is at a given moment follows the server's own rule: x and y
    // advance linearly at speed, z stays that of the origin.
    Position origin;
    Position destination;
    Clock::time_point moveStart{};
    float speed = kDefaultSpeed;
    bool positionKnown = false;
    float heading = 0;
    std::optional<std::array<float, 2>> keyboardDirection;  // last KEYBOARD_MOVE_START
    int moveType = 0;

    std::optional<int64_t> level;
    std::optional<int64_t> health;
    std::optional<int64_t> energy;
    std::optional<int64_t> morale;
    std::optional<int64_t> primaryProfession;
    std::optional<int64_t> secondaryProfession;
    std::optional<int64_t> statusBits;

    Position At(Clock::time_point now) const;
    // "Bob Healer (player 6, agent 8003)", or "agent 8003" while the name is unknown.
    std::string Label() const;
};

struct ChatEntry {
    std::string text;
    uint8_t channel = 0;
    uint16_t senderNumber = 0;  // 0: a server message
    std::string senderName;     // the speaker's name when the client knows it
    Clock::time_point at{};
};

// A change worth showing to a person.
struct ViewEvent {
    enum class Kind {
        Loading,       // a step of the zone loading (prompt, items, spawn point)
        EnteredWorld,  // our own FADE_INTO_MAP
        Appeared,      // another agent is shown
        Left,          // DESTROY_AGENT
        Walks,         // GOTO_LOCATION
        KeyboardWalk,  // KEYBOARD_MOVE_START
        Turns,         // ROTATE_AGENT
        Value,         // level, health or energy
        Chat,          // a chat line (speech or a server message)
    };
    Kind kind = Kind::Loading;
    uint32_t agentId = 0;
    std::string text;
};

class InstanceView {
public:
    // Takes in one parsed server message that arrived at the given moment. Events for a
    // person are appended to events when given.
    void Apply(const ParsedMessage& message, Clock::time_point at, std::vector<ViewEvent>* events = nullptr);

    // Ourselves.
    const std::string& OwnName() const { return ownName_; }
    uint16_t OwnPlayerNumber() const { return ownPlayerNumber_; }
    uint32_t OwnAgentId() const { return ownAgentId_; }
    uint16_t ZoneId() const { return zoneId_; }
    uint32_t MapId() const { return mapId_; }
    std::optional<Position> SpawnPoint() const { return spawnPoint_; }
    bool LoadPromptSeen() const { return loadPromptSeen_; }
    bool ItemsReceived() const { return itemsReceived_; }
    bool InWorld() const { return inWorld_; }

    // Every agent ever shown, ourselves included (ownership by agent id; a destroyed agent
    // stays with present false until its id is shown again).
    const std::map<uint32_t, AgentView>& Agents() const { return agents_; }
    const AgentView* FindAgent(uint32_t agentId) const;
    // The present agent with that player number (else the last one that had it), or null.
    const AgentView* FindPlayer(uint16_t playerNumber) const;
    const AgentView* FindByName(const std::string& name) const;
    // Present agents other than ourselves.
    std::vector<const AgentView*> Others() const;

    const std::vector<ChatEntry>& ChatLines() const { return chat_; }
    void ClearChat() { chat_.clear(); }
    // Keeps only the last keep lines (long runs).
    void TrimChat(size_t keep);

    // A few lines for a person: who we are, who is here and where, the last chat lines.
    std::string Describe(Clock::time_point now, size_t chatLines = 10) const;

private:
    AgentView& Agent(uint32_t agentId);
    // The label of an agent for events: its name and numbers, "you" for ourselves.
    std::string LabelOf(const AgentView& agent) const;
    // Sends Appeared once both the look and the position of another agent are known.
    void MaybeAnnounce(AgentView& agent, Clock::time_point at, std::vector<ViewEvent>* events);
    // An agent being shown: a record whose agent was destroyed starts afresh (ids are reused).
    AgentView& Shown(uint32_t agentId);
    void ApplyAgentMessage(const ParsedMessage& message, Clock::time_point at, std::vector<ViewEvent>* events);
    void ApplyChat(const ParsedMessage& message, Clock::time_point at, std::vector<ViewEvent>* events);

    std::string ownName_;
    uint16_t ownPlayerNumber_ = 0;
    uint32_t ownAgentId_ = 0;
    uint16_t zoneId_ = 0;
    uint32_t mapId_ = 0;
    std::optional<Position> spawnPoint_;
    bool loadPromptSeen_ = false;
    bool itemsReceived_ = false;
    bool inWorld_ = false;
    std::map<uint32_t, AgentView> agents_;
    std::vector<ChatEntry> chat_;
    ChatLineReader chatReader_;
    size_t itemsInStream_ = 0;
    std::map<uint32_t, bool> announced_;  // agents whose Appeared event went out
};

// "(1536.0, -2240.5)"
std::string FormatPosition(const Position& position);

}  // namespace zelk::bot
