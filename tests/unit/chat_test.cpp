// Chat: CHAT_MESSAGE travels through the real client dispatch of a GameServer on 127.0.0.1 and
// what the players' clients receive is read from their sockets: the text packets with their
// chunks, markers and counts, speech on both channels, the text check, "/" lines, ignored
// prefixes, instance broadcasts and senders without a character.
#include "world/Chat.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/NetPacket.h"
#include "protocol/PopulateOpcodeTable.h"
#include "world/Character.h"
#include "world/Instance.h"
#include "world/Player.h"
#include "world_rig.h"

namespace zelk {
namespace {

using test::Wire;
using test::WorldRig;

constexpr uint16_t kChatCode = WorldRig::ClientCode(ClientOp::CHAT_MESSAGE);

// CHAT_MESSAGE with a prefix unit and text units given as 16-bit values.
std::string ChatUnits(uint16_t prefix, const std::vector<uint16_t>& units) {
    Wire w;
    w.U16(kChatCode).U16(static_cast<uint32_t>(units.size() + 1)).U16(prefix);
    for (uint16_t u : units) w.U16(u);
    return w.Zeros(4);
}
std::vector<uint16_t> Units(const std::string& text) {
    return std::vector<uint16_t>(text.begin(), text.end());
}
std::string Say(char prefix, const std::string& text) {
    return ChatUnits(static_cast<uint8_t>(prefix), Units(text));
}

// The text packets as the protocol lays them out, with the counts given explicitly.
std::string Expected(const std::string& text, const std::vector<uint16_t>& counts, uint8_t channel, uint16_t sender) {
    Wire w;
    size_t at = 0;
    for (size_t i = 0; i < counts.size(); ++i) {
        const bool first = i == 0;
        const bool last = i + 1 == counts.size();
        const size_t units = counts[i] - (first ? 2 : 0) - (last ? 1 : 0);
        w.Code(ServerOp::GENERAL_CHAT).U16(counts[i]);
        if (first) w.U16(0x0108).U16(0x0107);
        for (size_t k = 0; k < units; ++k) w.U16(static_cast<uint8_t>(text.at(at + k)));
        at += units;
        if (last) w.U16(0x0001);
    }
    EXPECT_EQ(at, text.size()) << "the counts do not cover the text";
    if (sender != 0) {
        w.Code(ServerOp::GENERAL_CHAT_OWNER).U16(sender);
    } else {
        w.Code(ServerOp::GENERAL_CHAT_NO_OWNER).U16(0);
    }
    return w.U8(channel);
}
std::string Line(const std::string& text, uint8_t channel, uint16_t sender) {
    return Expected(text, {static_cast<uint16_t>(text.size() + 3)}, channel, sender);
}

std::string Letters(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26);
    return s;
}

// What the command hook saw.
struct HookCall {
    std::string line;
    uint16_t connectionId;
    const Character* character;
};
std::vector<HookCall> gHookCalls;

void RecordCommand(char* line, Player& player, Character* character) {
    gHookCalls.push_back({line, player.connectionId, character});
    line[0] = 'X';  // the line is the receiver's to cut up
}

class WorldChat : public test::TwoPlayerWorld {
protected:
    void SetUp() override {
        gHookCalls.clear();
        SetChatCommandHook(nullptr);
        TwoPlayerWorld::SetUp();
        ClientHandlers handlers{};
        AddChatHandlers(handlers);
        rig_.opcodes.RegisterClient(kChatCode, "CHAT_MESSAGE", handlers[ClientOp::CHAT_MESSAGE]);
        pc_ = &rig_.Connect();
        rig_.Enter(*instance_, *pc_, "Cyd", false);  // still loading: hears nothing
    }
    void TearDown() override { SetChatCommandHook(nullptr); }

    uint16_t NumberOf(const Character* c) const { return static_cast<uint16_t>(c->playerNumber); }

    Player* pc_ = nullptr;
};

TEST_F(WorldChat, TextsAreCutInto119UnitChunksWithMarkersTerminatorAndCounts) {
    struct Case {
        size_t units;
        std::vector<uint16_t> counts;
    };
    const std::vector<Case> cases = {
        {1, {4}}, {119, {122}}, {120, {121, 2}}, {238, {121, 120}}, {239, {121, 119, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.units);
        const std::string text = Letters(c.units);
        const std::vector<uint8_t> wide = WidenText(text.c_str());
        SendChatText(wide.data(), c.units, 3, 7, pa_->connectionId);
        const std::string expected = Expected(text, c.counts, 3, 7);
        EXPECT_EQ(rig_.Read(*pa_, expected.size()), expected);
    }
    // Without a sender the text names no owner; nothing at all for no text.
    SendServerText("Hi", Chat::kServerMessageChannel, pa_->connectionId);
    SendChatText(nullptr, 5, 3, 7, pa_->connectionId);
    SendServerText("", 3, pa_->connectionId);
    EXPECT_EQ(rig_.Drain(*pa_), Line("Hi", 13, 0));
}

TEST_F(WorldChat, SpeechReachesEveryPlayerOfTheInstanceWithTheSpeakersNumber) {
    struct Case {
        std::string message;
        std::string text;
        uint8_t channel;
    };
    const std::vector<Case> cases = {
        {Say('!', "hello there"), "hello there", 3},
        {Say('$', "trade?"), "trade?", 12},
        {ChatUnits(0x0121, Units("high prefix")), "high prefix", 3},  // only the low byte selects
        {Say('!', Letters(124)), Letters(124), 3},                    // the longest accepted
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        rig_.Inject(*pb_, c.message);
        const std::string expected =
            Expected(c.text,
                     c.text.size() <= 119 ? std::vector<uint16_t>{static_cast<uint16_t>(c.text.size() + 3)}
                                          : std::vector<uint16_t>{121, static_cast<uint16_t>(c.text.size() - 118)},
                     c.channel, NumberOf(b_));
        EXPECT_EQ(rig_.Read(*pa_, expected.size()), expected);
        EXPECT_EQ(rig_.Read(*pb_, expected.size()), expected);  // the speaker hears itself
    }
    EXPECT_EQ(rig_.Drain(*pc_), "");

    // An instance broadcast goes the same way, with or without a sender.
    instance_->BroadcastText("Server going down", 13, 0);
    instance_->BroadcastText("psst", 3, NumberOf(a_));
    const std::string expected = Line("Server going down", 13, 0) + Line("psst", 3, NumberOf(a_));
    EXPECT_EQ(rig_.Read(*pa_, expected.size()), expected);
    EXPECT_EQ(rig_.Read(*pb_, expected.size()), expected);
    EXPECT_EQ(rig_.Drain(*pc_), "");
}

TEST_F(WorldChat, TextsTheServerCannotCarryAreRejectedToTheSenderOnly) {
    const std::vector<std::string> bad = {
        Say('!', "see [here]"), Say('$', "a]b"),
        Say('/', "kick [x"),    ChatUnits('!', {'o', 0x0141, 'k'}),  // a unit above 255
        Say('!', Letters(125)),                                      // longer than the copy buffer holds
        Say('/', Letters(300)),
    };
    for (const std::string& message : bad) {
        rig_.Inject(*pa_, message);
        const std::string rejected = Line("Message rejected.", 13, 0);
        EXPECT_EQ(rig_.Read(*pa_, rejected.size()), rejected);
    }
    EXPECT_EQ(rig_.Drain(*pa_), "");
    EXPECT_EQ(rig_.Drain(*pb_), "");
    EXPECT_TRUE(gHookCalls.empty());
}

TEST_F(WorldChat, EveryPrefixUsesUpExactlyItsMessageSoTheNextOneIsHandled) {
    SetChatCommandHook(&RecordCommand);
    const std::string next = Say('!', "after");
    const std::vector<std::string> firsts = {
        Say('"', "quoted"),
        Say('#', "x"),
        Say('%', "y"),
        Say('@', "z"),
        Say('q', "other"),
        Say('!', ""),  // a speech of no text sends nothing
        Say('/', "who"),
        Say('!', "[no]"),
        Wire().U16(kChatCode).U16(0).Zeros(4),  // no prefix unit at all
    };
    for (const std::string& first : firsts) {
        rig_.Inject(*pb_, first + next);
    }
    const std::string after = Line("after", 3, NumberOf(b_));
    std::string expectedA;
    for (size_t i = 0; i < firsts.size(); ++i) expectedA += after;
    EXPECT_EQ(rig_.Drain(*pa_), expectedA);
    EXPECT_EQ(rig_.Drain(*pc_), "");
    ASSERT_EQ(gHookCalls.size(), 1u);
    EXPECT_EQ(gHookCalls[0].line, "who");

    // The handler reports the length of its message whatever the prefix.
    const ClientHandlers table = [] {
        ClientHandlers h{};
        AddChatHandlers(h);
        return h;
    }();
    for (const std::string& first : firsts) {
        std::vector<uint8_t> bytes(first.begin(), first.end());
        bytes.insert(bytes.end(), next.begin(), next.end());
        NetPacket packet;
        packet.connectionId = static_cast<int16_t>(pb_->connectionId);
        packet.data = bytes.data();
        packet.length = static_cast<int16_t>(bytes.size());
        EXPECT_EQ(table[ClientOp::CHAT_MESSAGE](packet, pb_), static_cast<int>(first.size()));
    }
    // A message whose end is missing is not read past its bytes.
    std::string cut = Say('!', "cut short");
    std::vector<uint8_t> bytes(cut.begin(), cut.end() - 6);
    NetPacket packet;
    packet.data = bytes.data();
    packet.length = static_cast<int16_t>(bytes.size());
    EXPECT_EQ(table[ClientOp::CHAT_MESSAGE](packet, pb_), -1);
}

TEST_F(WorldChat, SlashLinesGoToCommandProcessingNarrowedAndAreEchoedToNobody) {
    rig_.Inject(*pa_, Say('/', "unknownword arg"));
    const std::string unknown = Line("Unknown Command", 13, 0);  // no command is known yet
    EXPECT_EQ(rig_.Read(*pa_, unknown.size()), unknown);
    EXPECT_EQ(rig_.Drain(*pb_), "");

    SetChatCommandHook(&RecordCommand);
    rig_.Inject(*pa_, Say('/', "kick bob now"));
    rig_.Inject(*pb_, Say('/', ""));
    rig_.Inject(*pb_, ChatUnits('/', {'a', 'b', 0, 'c'}));  // the line ends at a zero unit
    ASSERT_EQ(gHookCalls.size(), 3u);
    EXPECT_EQ(gHookCalls[0].line, "kick bob now");
    EXPECT_EQ(gHookCalls[0].connectionId, pa_->connectionId);
    EXPECT_EQ(gHookCalls[0].character, a_);
    EXPECT_EQ(gHookCalls[1].line, "");
    EXPECT_EQ(gHookCalls[1].character, b_);
    EXPECT_EQ(gHookCalls[2].line, "ab");
    EXPECT_EQ(rig_.Drain(*pa_), "");
    EXPECT_EQ(rig_.Drain(*pb_), "");
}

TEST_F(WorldChat, ChatFromAPlayerWithoutACharacterIsConsumedAndIgnored) {
    SetChatCommandHook(&RecordCommand);
    Player& newcomer = rig_.Connect();
    Player loose(900);
    Character unplaced("Nobody", &loose);  // a character without an agent
    loose.character = &unplaced;
    rig_.Inject(newcomer, Say('!', "hello") + Say('/', "stats") + Say('!', "[x]"));
    const ClientHandlers table = [] {
        ClientHandlers h{};
        AddChatHandlers(h);
        return h;
    }();
    for (Player* player : {&loose, static_cast<Player*>(nullptr)}) {
        std::string message = Say('!', "hello");
        std::vector<uint8_t> bytes(message.begin(), message.end());
        NetPacket packet;
        packet.connectionId = 900;
        packet.data = bytes.data();
        packet.length = static_cast<int16_t>(bytes.size());
        EXPECT_EQ(table[ClientOp::CHAT_MESSAGE](packet, player), static_cast<int>(message.size()));
    }
    EXPECT_TRUE(gHookCalls.empty());
    EXPECT_EQ(rig_.Drain(newcomer), "");
    EXPECT_EQ(rig_.Drain(*pa_), "");
    EXPECT_EQ(rig_.Drain(*pb_), "");
}

}  // namespace
}  // namespace zelk
