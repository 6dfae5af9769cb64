// InstanceView: the client's picture of its instance, kept up to date message by message, and
// the readable events it gives for a person. The owning bot's thread only.
#include "bot/InstanceView.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdio>

#include "protocol/Opcodes.h"

namespace zelk::bot {

namespace {

// Chat lines on this channel are told as plain speech; any other channel is named in the event
// text.
constexpr uint8_t kSpeechChannel = 3;

// Formats one number into a 64-character buffer; snprintf cuts longer output.
std::string Format(const char* format, double a) {
    char text[64];
    std::snprintf(text, sizeof text, format, a);
    return text;
}

// Reads a float field, giving fallback when absent; callers pass the current value to keep it when
// a message omits the field.
float F(const ParsedMessage& message, std::string_view key, float fallback = 0.0f) {
    const std::optional<double> value = message.Float(key);
    return value ? static_cast<float>(*value) : fallback;
}

// A null events list means quiet: the view still changes, but nothing is reported.
void Emit(std::vector<ViewEvent>* events, ViewEvent::Kind kind, uint32_t agentId, std::string text) {
    if (events != nullptr) events->push_back(ViewEvent{kind, agentId, std::move(text)});
}

// A value that changed (or was unknown): stores it and says so.
bool Update(std::optional<int64_t>& field, int64_t value) {
    // Returns true on the first value even when it is 0, so an unknown field counts as changed;
    // UPDATE_GENERIC_VALUE reports only when this returns true.
    if (field && *field == value) return false;
    field = value;
    return true;
}

}  // namespace

// Only x and y, one decimal each: {3.14, 2.0, 9} prints "(3.1, 2.0)".
std::string FormatPosition(const Position& position) {
    char text[96];
    std::snprintf(text, sizeof text, "(%.1f, %.1f)", static_cast<double>(position.x), static_cast<double>(position.y));
    return text;
}

// Straight-line interpolation at speed units per second: origin (0,0), destination (10,0), speed 5
// gives a 2 s trip, so 1 s after moveStart the agent is at (5,0). While moving, z stays at
// origin.z.
Position AgentView::At(Clock::time_point now) const {
    const float dx = destination.x - origin.x;
    const float dy = destination.y - origin.y;
    const float dz = destination.z - origin.z;
    const float distance = std::sqrt(dx * dx + dy * dy + dz * dz);
    // Written as !(x > 0) so a zero distance, a zero or negative speed or a NaN all return the
    // destination.
    if (!(distance > 0.0f) || !(speed > 0.0f)) return destination;
    const double travel = static_cast<double>(distance) / static_cast<double>(speed);
    const double elapsed = std::chrono::duration<double>(now - moveStart).count();
    if (elapsed >= travel) return destination;
    // Clamped at 0 for a now earlier than moveStart, so the position never goes behind origin.
    const double part = std::max(0.0, elapsed / travel);
    return Position{origin.x + static_cast<float>(dx * part), origin.y + static_cast<float>(dy * part), origin.z};
}

// "Ann (player 3, agent 17)" for a named player, "Ann (agent 17)" with player number 0, and "agent
// 17" without a name.
std::string AgentView::Label() const {
    std::string label = name.empty() ? "agent " + std::to_string(agentId) : name;
    if (!name.empty()) {
        label += " (";
        if (playerNumber != 0) label += "player " + std::to_string(playerNumber) + ", ";
        label += "agent " + std::to_string(agentId) + ")";
    }
    return label;
}

const AgentView* InstanceView::FindAgent(uint32_t agentId) const {
    auto it = agents_.find(agentId);
    return it == agents_.end() ? nullptr : &it->second;
}

// A present agent with the number wins; otherwise the last absent one the loop met, so a departed
// speaker keeps their name. Player number 0 never matches.
const AgentView* InstanceView::FindPlayer(uint16_t playerNumber) const {
    if (playerNumber == 0) return nullptr;
    const AgentView* former = nullptr;
    for (const auto& [id, agent] : agents_) {
        if (agent.playerNumber != playerNumber) continue;
        if (agent.present) return &agent;
        former = &agent;
    }
    return former;
}

// Same preference as FindPlayer: a present agent first, else the last absent one with that name.
const AgentView* InstanceView::FindByName(const std::string& name) const {
    const AgentView* former = nullptr;
    for (const auto& [id, agent] : agents_) {
        if (agent.name != name) continue;
        if (agent.present) return &agent;
        former = &agent;
    }
    return former;
}

std::vector<const AgentView*> InstanceView::Others() const {
    std::vector<const AgentView*> others;
    for (const auto& [id, agent] : agents_) {
        if (agent.present && id != ownAgentId_) others.push_back(&agent);
    }
    return others;
}

// Creates an empty entry for an unknown id and stamps its id, so messages about an agent not yet
// shown still have a place to go.
AgentView& InstanceView::Agent(uint32_t agentId) {
    AgentView& agent = agents_[agentId];
    agent.agentId = agentId;
    return agent;
}

AgentView& InstanceView::Shown(uint32_t agentId) {
    AgentView& agent = Agent(agentId);
    // An agent destroyed and shown again starts fresh, and erasing it from announced_ lets it be
    // announced once more.
    if (agent.gone) {
        agent = AgentView{};
        agent.agentId = agentId;
        announced_.erase(agentId);
    }
    agent.present = true;
    return agent;
}

std::string InstanceView::LabelOf(const AgentView& agent) const {
    // "you" only once our agent id is known; before that an agent with id 0 gets its own label.
    if (ownAgentId_ != 0 && agent.agentId == ownAgentId_) return "you";
    return agent.Label();
}

void InstanceView::MaybeAnnounce(AgentView& agent, Clock::time_point at, std::vector<ViewEvent>* events) {
    // Before our own entry nothing is announced; FADE_INTO_MAP announces whoever is here then.
    if (events == nullptr || agent.agentId == ownAgentId_ || announced_[agent.agentId]) return;
    // Needs both a name (SET_PLAYER_APPEARANCE) and a position (SET_MY_MISCCAPE); whichever of the
    // two arrives second triggers the announcement.
    if (agent.name.empty() || !agent.positionKnown) return;
    announced_[agent.agentId] = true;
    // The position is interpolated to the message's arrival time.
    std::string text = agent.Label() + " is here at " + FormatPosition(agent.At(at));
    if (agent.level) text += ", level " + std::to_string(*agent.level);
    Emit(events, ViewEvent::Kind::Appeared, agent.agentId, std::move(text));
}

void InstanceView::Apply(const ParsedMessage& message, Clock::time_point at, std::vector<ViewEvent>* events) {
    switch (message.index) {
        case ServerOp::INSTANCE_LOAD_CHARACTER_NAME:
            ownName_ = message.Text("name").value_or("");
            return;
        case ServerOp::INSTANCE_LOAD_DISTRICT_INFO:
            // Player number and zone come only from the load prompt; chat uses the player number
            // to recognise our own lines.
            ownPlayerNumber_ = static_cast<uint16_t>(message.IntOr("playerNumber", 0));
            zoneId_ = static_cast<uint16_t>(message.IntOr("zoneId", 0));
            loadPromptSeen_ = true;
            Emit(events, ViewEvent::Kind::Loading, 0,
                 "load prompt: " + ownName_ + " is player " + std::to_string(ownPlayerNumber_) + " in zone " +
                     std::to_string(zoneId_));
            return;
        case ServerOp::INSTANCE_LOAD_CHARINFO_HEAD1:
            // The count restarts at each stream head, so the terminator reports the last stream's
            // items.
            itemsInStream_ = 0;
            return;
        case ServerOp::GENERAL_ITEM:
            ++itemsInStream_;
            return;
        case ServerOp::INSTANCE_LOAD_CHARINFO_TERMINATOR:
            itemsReceived_ = true;
            Emit(events, ViewEvent::Kind::Loading, 0,
                 "item stream received: " + std::to_string(itemsInStream_) + " items");
            return;
        case ServerOp::INSTANCE_LOAD_SPAWN_POINT: {
            mapId_ = static_cast<uint32_t>(message.IntOr("mapId", 0));
            // The spawn point carries x and y only; z is set to 0.
            spawnPoint_ = Position{F(message, "x"), F(message, "y"), 0.0f};
            Emit(events, ViewEvent::Kind::Loading, 0,
                 "spawn point: map " + std::to_string(mapId_) + " at " + FormatPosition(*spawnPoint_));
            return;
        }
        case ServerOp::UPDATE_FREE_ATTRIB_POINTS:
        case ServerOp::UPDATE_MY_PRIVATE_PROFESSION:
        case ServerOp::SET_SKILL_BAR:
        case kCharacterInfoIndex:
            // Messages about ourselves alone: they name our agent.
            if (message.Has("agentId")) ownAgentId_ = static_cast<uint32_t>(message.IntOr("agentId", 0));
            // Our professions are stored only once our agent id is known; before that they are
            // dropped.
            if (message.index == ServerOp::UPDATE_MY_PRIVATE_PROFESSION && ownAgentId_ != 0) {
                AgentView& self = Agent(ownAgentId_);
                Update(self.primaryProfession, message.IntOr("primary", 0));
                Update(self.secondaryProfession, message.IntOr("secondary", 0));
            }
            return;
        case ServerOp::FADE_INTO_MAP: {
            // FADE_INTO_MAP without an agentId keeps the id already learned.
            ownAgentId_ = static_cast<uint32_t>(message.IntOr("agentId", ownAgentId_));
            inWorld_ = true;
            AgentView& self = Shown(ownAgentId_);
            // The spawn point is a fallback: a position already set for us, such as by
            // SET_MY_MISCCAPE, is kept.
            if (!self.positionKnown && spawnPoint_) {
                self.origin = self.destination = *spawnPoint_;
                self.moveStart = at;
                self.positionKnown = true;
            }
            Emit(events, ViewEvent::Kind::EnteredWorld, ownAgentId_,
                 "in the world as " + self.Label() + " in zone " + std::to_string(zoneId_) + " at " +
                     FormatPosition(self.At(at)));
            // Whoever was shown inside the burst is announced now, after our own entry.
            for (auto& [id, agent] : agents_) {
                // inWorld_ is already set, and MaybeAnnounce skips our own agent and anyone
                // announced before.
                if (agent.present) MaybeAnnounce(agent, at, events);
            }
            return;
        }
        case ServerOp::GENERAL_CHAT:
        case ServerOp::GENERAL_CHAT_OWNER:
        case ServerOp::GENERAL_CHAT_NO_OWNER:
            ApplyChat(message, at, events);
            return;
        default:
            ApplyAgentMessage(message, at, events);
            return;
    }
}

void InstanceView::ApplyAgentMessage(const ParsedMessage& message, Clock::time_point at,
                                     std::vector<ViewEvent>* events) {
    const std::optional<int64_t> id = message.Int("agentId");
    // Messages without an agentId do not change the view.
    if (!id) return;
    const uint32_t agentId = static_cast<uint32_t>(*id);
    // Other agents are announced only once we are in the world ourselves; what arrives before
    // (the level packets that precede the burst, the bundles inside it) is kept quietly.
    std::vector<ViewEvent>* shown = inWorld_ ? events : nullptr;
    switch (message.index) {
        case ServerOp::SET_PLAYER_APPEARANCE: {
            AgentView& agent = Shown(agentId);
            agent.playerNumber = static_cast<uint16_t>(message.IntOr("playerNumber", 0));
            agent.name = message.Text("name").value_or("");
            if (const std::vector<int64_t>* looks = message.Ints("appearance");
                looks != nullptr && looks->size() == 4) {
                std::array<uint8_t, 4> bytes{};
                for (size_t i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>((*looks)[i]);
                agent.appearance = bytes;
            }
            MaybeAnnounce(agent, at, shown);
            return;
        }
        case ServerOp::SET_MY_MISCCAPE: {
            AgentView& agent = Shown(agentId);
            // The player number is kept when the message omits it.
            if (message.Has("playerNumber"))
                agent.playerNumber = static_cast<uint16_t>(message.IntOr("playerNumber", 0));
            const Position here{F(message, "x"), F(message, "y"), 0.0f};
            agent.origin = agent.destination = here;
            agent.moveStart = at;
            agent.positionKnown = true;
            // Heading and speed keep their previous values when the fields are missing.
            agent.heading = F(message, "heading", agent.heading);
            agent.speed = F(message, "speed", agent.speed);
            MaybeAnnounce(agent, at, shown);
            return;
        }
        case ServerOp::GOTO_LOCATION: {
            // Uses Agent rather than Shown, so the agent is not marked present. The new walk
            // starts where interpolation puts the agent now, so a redirect mid-walk continues from
            // that point. The event is reported even before we are in the world.
            AgentView& agent = Agent(agentId);
            const Position from = agent.At(at);
            agent.origin = from;
            agent.destination = Position{F(message, "x"), F(message, "y"), F(message, "z")};
            agent.moveStart = at;
            agent.positionKnown = true;
            Emit(events, ViewEvent::Kind::Walks, agentId,
                 LabelOf(agent) + (agentId == ownAgentId_ ? " walk to " : " walks to ") +
                     FormatPosition(agent.destination) + " from " + FormatPosition(from));
            return;
        }
        case ServerOp::KEYBOARD_MOVE_START: {
            AgentView& agent = Agent(agentId);
            // Only the direction and movement type are stored; the position is not changed.
            const float dx = F(message, "dx");
            const float dy = F(message, "dy");
            agent.keyboardDirection = std::array<float, 2>{dx, dy};
            agent.moveType = static_cast<int>(message.IntOr("moveType", 0));
            Emit(events, ViewEvent::Kind::KeyboardWalk, agentId,
                 LabelOf(agent) + " start" + (agentId == ownAgentId_ ? "" : "s") + " walking towards (" +
                     Format("%.2f", dx) + ", " + Format("%.2f", dy) + "), movement type " +
                     std::to_string(agent.moveType));
            return;
        }
        case ServerOp::ROTATE_AGENT: {
            AgentView& agent = Agent(agentId);
            agent.heading = F(message, "heading");
            Emit(events, ViewEvent::Kind::Turns, agentId,
                 LabelOf(agent) + (agentId == ownAgentId_ ? " turn" : " turns") + " to heading " +
                     Format("%.2f", agent.heading));
            return;
        }
        case ServerOp::DESTROY_AGENT: {
            AgentView& agent = Agent(agentId);
            // The entry is kept and marked gone, so its name stays findable; Left is reported only
            // for an agent that was present.
            const bool was = agent.present;
            agent.present = false;
            agent.gone = true;
            announced_.erase(agentId);
            if (was) Emit(events, ViewEvent::Kind::Left, agentId, LabelOf(agent) + " left");
            return;
        }
        case ServerOp::UPDATE_GENERIC_VALUE: {
            AgentView& agent = Agent(agentId);
            std::string what;
            // Checked in the order level, health, energy: only the first field that is present and
            // changed is stored and reported, so at most one value per message.
            if (const auto level = message.Int("level"); level && Update(agent.level, *level)) {
                what = "level " + std::to_string(*level);
            } else if (const auto health = message.Int("health"); health && Update(agent.health, *health)) {
                what = "health " + std::to_string(*health);
            } else if (const auto energy = message.Int("energy"); energy && Update(agent.energy, *energy)) {
                what = "energy " + std::to_string(*energy);
            }
            // Other agents are reported only after their announcement; our own agent, never
            // announced, is reported once we are in the world.
            if (!what.empty() && announced_[agentId]) {
                Emit(events, ViewEvent::Kind::Value, agentId, LabelOf(agent) + ": " + what);
            } else if (!what.empty() && agentId == ownAgentId_ && inWorld_) {
                Emit(events, ViewEvent::Kind::Value, agentId, "your " + what);
            }
            return;
        }
        case ServerOp::SET_MORALE:
            Update(Agent(agentId).morale, message.IntOr("morale", 0));
            return;
        case ServerOp::SET_PUBLIC_PROFESSION_COMBO: {
            AgentView& agent = Agent(agentId);
            Update(agent.primaryProfession, message.IntOr("primary", 0));
            Update(agent.secondaryProfession, message.IntOr("secondary", 0));
            return;
        }
        case ServerOp::UPDATE_PLAYER_VITAL_STATUS:
            Update(Agent(agentId).statusBits, message.IntOr("statusBits", 0));
            return;
        default:
            return;
    }
}

void InstanceView::ApplyChat(const ParsedMessage& message, Clock::time_point at, std::vector<ViewEvent>* events) {
    // When Add gives no line, no entry or event is made for this message.
    const std::optional<ChatLine> line = chatReader_.Add(message);
    if (!line) return;
    ChatEntry entry;
    entry.text = line->text;
    entry.channel = line->channel;
    entry.senderNumber = line->senderNumber;
    entry.at = at;
    // Found by player number, so the speaker may be an agent that has already left.
    const AgentView* speaker = FindPlayer(line->senderNumber);
    if (speaker != nullptr) entry.senderName = speaker->name;
    std::string text;
    // Sender number 0 is told as the server.
    if (entry.senderNumber == 0) {
        text = "server (channel " + std::to_string(entry.channel) + "): " + entry.text;
    } else {
        // Our own lines are recognised by the player number from the load prompt.
        const bool self = entry.senderNumber == ownPlayerNumber_;
        std::string who =
            self ? "you" : (speaker != nullptr ? speaker->Label() : "player " + std::to_string(entry.senderNumber));
        text = who + (self ? " say" : " says");
        if (entry.channel != kSpeechChannel) text += " on channel " + std::to_string(entry.channel);
        text += ": " + entry.text;
    }
    // The event carries agent id 0 when no agent has the sender's player number.
    Emit(events, ViewEvent::Kind::Chat, speaker != nullptr ? speaker->agentId : 0, std::move(text));
    chat_.push_back(std::move(entry));
}

void InstanceView::TrimChat(size_t keep) {
    // Keeps the last keep lines; with keep 0 every line is erased.
    if (chat_.size() > keep) chat_.erase(chat_.begin(), chat_.end() - static_cast<std::ptrdiff_t>(keep));
}

std::string InstanceView::Describe(Clock::time_point now, size_t chatLines) const {
    std::string text;
    const AgentView* self = FindAgent(ownAgentId_);
    text += "you: " + (self != nullptr ? self->Label() : ownName_) + ", zone " + std::to_string(zoneId_);
    if (self != nullptr && self->positionKnown) text += ", at " + FormatPosition(self->At(now));
    text += "\n";
    const std::vector<const AgentView*> others = Others();
    text += others.empty() ? "nobody else is here\n" : "here (" + std::to_string(others.size()) + "):\n";
    for (const AgentView* agent : others) {
        text += "  " + agent->Label();
        if (agent->positionKnown) {
            const Position where = agent->At(now);
            text += " at " + FormatPosition(where);
            // An agent counts as walking while its interpolated x or y differs from its
            // destination.
            const bool moving = where.x != agent->destination.x || where.y != agent->destination.y;
            if (moving) text += " walking to " + FormatPosition(agent->destination);
        }
        if (agent->level) text += ", level " + std::to_string(*agent->level);
        if (agent->health) text += ", health " + std::to_string(*agent->health);
        if (agent->energy) text += ", energy " + std::to_string(*agent->energy);
        text += "\n";
    }
    if (!chat_.empty() && chatLines > 0) {
        text += "said:\n";
        const size_t from = chat_.size() > chatLines ? chat_.size() - chatLines : 0;
        for (size_t i = from; i < chat_.size(); ++i) {
            const ChatEntry& entry = chat_[i];
            std::string who = entry.senderNumber == 0    ? "server"
                              : entry.senderName.empty() ? "player " + std::to_string(entry.senderNumber)
                                                         : entry.senderName;
            text += "  " + who + " (channel " + std::to_string(entry.channel) + "): " + entry.text + "\n";
        }
    }
    return text;
}

}  // namespace zelk::bot
