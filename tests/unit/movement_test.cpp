// Movement: client movement messages travel through the real client dispatch of a GameServer on
// 127.0.0.1, and what two players' clients receive is read from their sockets: moves from the
// interpolated point, keyboard moves and stops, the two forms of turning, the movement records
// that later arrivals get, floods, and senders without a character.
#include "world/Movement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "net/NetPacket.h"
#include "protocol/FieldReaders.h"
#include "protocol/PopulateOpcodeTable.h"
#include "world/Agent.h"
#include "world/Character.h"
#include "world/Instance.h"
#include "world/Player.h"
#include "world_rig.h"

namespace zelk {
namespace {

using test::AsString;
using test::Wire;
using test::WorldRig;

constexpr const char* kSync = "time sync";

std::string Click(float x, float y, float z) {
    return Wire().U16(WorldRig::ClientCode(ClientOp::CLICK_LOCATION)).F32(x).F32(y).F32(z);
}
std::string ClientStop(float x, float y, float z) {
    return Wire().U16(WorldRig::ClientCode(ClientOp::KEYBOARD_MOVE_CLIENT_STOP)).F32(x).F32(y).F32(z);
}
std::string Keyboard(Vec3 p, float dx, float dy, uint8_t type) {
    return Wire()
        .U16(WorldRig::ClientCode(ClientOp::KEYBOARD_MOVE))
        .F32(p.x)
        .F32(p.y)
        .F32(p.z)
        .F32(dx)
        .F32(dy)
        .U8(type)
        .Zeros(3);
}
std::string TurnMessage(float heading) {
    return Wire().U16(WorldRig::ClientCode(ClientOp::KEYBOARD_ROTATE)).F32(heading).F32(1.0f);
}

std::string Goto(uint32_t agentId, float x, float y, float z) {
    return Wire().Code(ServerOp::GOTO_LOCATION).U32(agentId).F32(x).F32(y).F32(z);
}
std::string Start(uint32_t agentId, float ux, float uy, uint8_t type) {
    return Wire().Code(ServerOp::KEYBOARD_MOVE_START).U32(agentId).F32(ux).F32(uy).U8(type);
}
std::string Turn(uint32_t agentId, float heading) {
    return Wire().Code(ServerOp::ROTATE_AGENT).U32(agentId).F32(heading).U32(0x40060A92);
}

// Splits what a client received into messages; time-sync packets (whose count of milliseconds
// depends on the clock) become kSync. An unknown code ends the split with the rest as one entry.
std::vector<std::string> Messages(const std::string& bytes) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at + 2 <= bytes.size()) {
        const uint16_t code = ReadU16(reinterpret_cast<const uint8_t*>(bytes.data() + at));
        size_t size = 0;
        if (code == WorldRig::Code(ServerOp::CLIENT_IM_HERE)) size = 6;
        if (code == WorldRig::Code(ServerOp::GOTO_LOCATION)) size = 18;
        if (code == WorldRig::Code(ServerOp::KEYBOARD_MOVE_START)) size = 15;
        if (code == WorldRig::Code(ServerOp::ROTATE_AGENT)) size = 14;
        if (size == 0 || at + size > bytes.size()) break;
        out.push_back(size == 6 ? std::string(kSync) : bytes.substr(at, size));
        at += size;
    }
    if (at < bytes.size()) out.push_back(bytes.substr(at));
    return out;
}

size_t WireSize(const std::vector<std::string>& messages) {
    size_t n = 0;
    for (const std::string& m : messages) n += m == kSync ? 6 : m.size();
    return n;
}

class WorldMovement : public test::TwoPlayerWorld {
protected:
    void SetUp() override {
        TwoPlayerWorld::SetUp();
        ClientHandlers handlers{};
        AddMovementHandlers(handlers);
        rig_.UseClientHandlers(handlers);
        a_->agent->SetPosition(0, 0, 0);
        b_->agent->SetPosition(0, 0, 0);
    }

    // Waits for the expected messages at the player's client and returns what came.
    std::vector<std::string> Receive(const Player& player, const std::vector<std::string>& expected) {
        return Messages(rig_.Read(player, WireSize(expected)));
    }

    std::vector<const PersistentPacket*> StoredAbout(uint32_t agentId) {
        std::vector<const PersistentPacket*> out;
        for (const PersistentPacket& p : instance_->PersistentPackets()) {
            if (p.agentId == agentId) out.push_back(&p);
        }
        return out;
    }

    uint32_t A() const { return a_->agent->agentId; }
};

TEST_F(WorldMovement, AClickReachesEveryPlayerAndIsKeptForLaterArrivalsWhileTheMoveLasts) {
    rig_.Inject(*pa_, Click(288, 0, 0));  // 288 units at 288 per second: one second
    const std::vector<std::string> expected = {kSync, Goto(A(), 288, 0, 0)};
    EXPECT_EQ(Receive(*pa_, expected), expected);  // the mover's own client included
    EXPECT_EQ(Receive(*pb_, expected), expected);

    auto stored = StoredAbout(A());
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]->type, PersistentType::Movement);
    EXPECT_EQ(stored[0]->duration, 1000);
    EXPECT_EQ(stored[0]->flags, PersistentFlags::SyncBefore);

    Player& late = rig_.Connect();
    instance_->SendStoredPersistent(rig_.Enter(*instance_, late, "Late"));
    EXPECT_EQ(Receive(late, expected), expected);

    // Once the move is over the record is no longer handed out.
    instance_->PersistentPackets().front().timestamp -= 1000;
    Player& later = rig_.Connect();
    instance_->SendStoredPersistent(rig_.Enter(*instance_, later, "Later"));
    EXPECT_EQ(rig_.Drain(later), "");

    // A move to where the agent stands takes no time and stays until the next movement record.
    a_->agent->SetPosition(5, 5, 5);
    rig_.Inject(*pa_, Click(5, 5, 5));
    stored = StoredAbout(A());
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]->duration, PersistentPacket::kUntilReplaced);
    EXPECT_EQ(AsString(stored[0]->data), Goto(A(), 5, 5, 5));
}

TEST_F(WorldMovement, ANewMoveStartsFromTheInterpolatedPoint) {
    Agent& agent = *a_->agent;
    agent.SetPosition(0, 0, 5);
    // A long move, half done: the allowance covers a test machine that is seconds late.
    MoveTo(agent, 288000, 0, 7, true);
    agent.moveStart -= 500000;
    const Vec3 half = CurrentPosition(agent);
    EXPECT_NEAR(half.x, 144000.0f, 2880.0f);
    EXPECT_EQ(half.y, 0.0f);
    EXPECT_EQ(half.z, 5.0f);  // the height stays the start's until the move is over

    rig_.Inject(*pa_, Click(288000, 1000, 0));
    EXPECT_NEAR(agent.origin.x, 144000.0f, 2880.0f);
    EXPECT_EQ(agent.origin.z, 5.0f);
    EXPECT_EQ(agent.destination.x, 288000.0f);
    EXPECT_EQ(agent.destination.y, 1000.0f);
    auto stored = StoredAbout(A());
    ASSERT_EQ(stored.size(), 1u);  // the new move replaced the old
    EXPECT_NEAR(stored[0]->duration, 500012, 10000);

    // At or after the end of its travel time the agent stands at the destination.
    agent.moveStart -= 10000000;
    const Vec3 end = CurrentPosition(agent);
    EXPECT_EQ(end.x, 288000.0f);
    EXPECT_EQ(end.y, 1000.0f);
    EXPECT_EQ(end.z, 0.0f);

    // A new speed goes on from where the agent is.
    MoveTo(agent, 0, 1000, 0, false);
    agent.moveStart -= 500000;
    SetSpeed(agent, 0.0f);
    EXPECT_NEAR(agent.origin.x, 144000.0f, 2880.0f);
    EXPECT_NEAR(CurrentPosition(agent).x, 144000.0f, 2880.0f);  // at speed 0 it stays there
}

TEST_F(WorldMovement, KeyboardMovesStartOnlyOnAChangeOfDirectionOrTypeAndAZeroDirectionStops) {
    struct Step {
        const char* what;
        std::string message;
        std::vector<std::string> expected;
    };
    const Vec3 p{10, 20, 3};
    const Vec3 q{40, 60, 3};
    const float ux = 0.6f;  // (3, 4) and (6, 8) have the unit direction (0.6, 0.8)
    const float uy = 0.8f;
    const std::vector<Step> steps = {
        {"first move",
         Keyboard(p, 3, 4, 1),
         {kSync, Start(A(), ux, uy, 1), kSync, Goto(A(), p.x + ux * 512.0f, p.y + uy * 512.0f, p.z)}},
        {"same direction and type",
         Keyboard(q, 6, 8, 1),
         {kSync, Goto(A(), q.x + ux * 512.0f, q.y + uy * 512.0f, q.z)}},
        {"type changed",
         Keyboard(q, 3, 4, 2),
         {kSync, Start(A(), ux, uy, 2), kSync, Goto(A(), q.x + ux * 512.0f, q.y + uy * 512.0f, q.z)}},
        {"direction changed",
         Keyboard(p, -5, 0, 2),
         {kSync, Start(A(), -1, 0, 2), kSync, Goto(A(), p.x - 512.0f, p.y, p.z)}},
        {"zero direction", Keyboard(q, 0, 0, 2), {kSync, Goto(A(), q.x, q.y, q.z)}},
        {"client stop", ClientStop(1, 2, 3), {kSync, Goto(A(), 1, 2, 3)}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        rig_.Inject(*pa_, step.message);
        EXPECT_EQ(Receive(*pa_, step.expected), step.expected);
        EXPECT_EQ(Receive(*pb_, step.expected), step.expected);
        // The move's GOTO_LOCATION took the place of KEYBOARD_MOVE_START among the records.
        const auto stored = StoredAbout(A());
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_EQ(AsString(stored[0]->data), step.expected.back());
    }
    EXPECT_EQ(rig_.Count("START: Pos: (0.600000, 0.800000)  Type: 1"), 1u);
    EXPECT_EQ(rig_.Count("START: Pos: (0.600000, 0.800000)  Type: 2"), 1u);
    EXPECT_EQ(rig_.Count("START: Pos: (-1.000000, 0.000000)  Type: 2"), 1u);
    EXPECT_EQ(rig_.Count("STOP !!!"), 2u);
    EXPECT_EQ(a_->agent->destination.x, 1.0f);
    EXPECT_EQ(a_->agent->destination.z, 3.0f);
}

TEST_F(WorldMovement, TurnsAlternateBetweenAKeptZeroHeadingAndAOneShotRealHeading) {
    const std::vector<std::string> zero = {kSync, Turn(A(), 0.0f)};
    rig_.Inject(*pa_, TurnMessage(1.5f));
    EXPECT_EQ(Receive(*pb_, zero), zero);
    EXPECT_EQ(a_->agent->heading, 1.5f);
    auto stored = StoredAbout(A());
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]->duration, PersistentPacket::kUntilReplaced);

    const std::vector<std::string> real = {kSync, Turn(A(), -2.25f)};
    rig_.Inject(*pa_, TurnMessage(-2.25f));
    EXPECT_EQ(Receive(*pb_, real), real);
    EXPECT_TRUE(StoredAbout(A()).empty());  // delivered once; it also replaced the kept form

    rig_.Inject(*pa_, TurnMessage(0.5f));
    EXPECT_EQ(Receive(*pb_, zero), zero);
    EXPECT_EQ(StoredAbout(A()).size(), 1u);
    EXPECT_EQ(Messages(rig_.Drain(*pa_)),
              (std::vector<std::string>{kSync, Turn(A(), 0.0f), kSync, Turn(A(), -2.25f), kSync, Turn(A(), 0.0f)}));
}

TEST_F(WorldMovement, AFloodOfMovementKeepsOneRecordAndLeavesTheOthersAlone) {
    rig_.Inject(*pb_, Click(50, 50, 0));
    b_->agent->SetLevel(3);
    rig_.Drain(*pa_);
    rig_.Drain(*pb_);
    const auto before = StoredAbout(b_->agent->agentId);
    ASSERT_EQ(before.size(), 2u);

    for (int i = 0; i < 300; ++i) {
        const float f = static_cast<float>(i);
        std::string burst = Click(f, 2 * f, 0) + Keyboard(Vec3{f, f, 0}, f + 1, 1, static_cast<uint8_t>(i % 3)) +
                            TurnMessage(f) + ClientStop(f + 100, f, 0);
        rig_.Inject(*pa_, burst);
        ASSERT_LE(StoredAbout(A()).size(), 1u) << i;
    }
    EXPECT_EQ(StoredAbout(b_->agent->agentId), before);
    EXPECT_EQ(instance_->PersistentPackets().size(), 3u);

    // Bob's own moves go on as before.
    rig_.Drain(*pa_);
    rig_.Drain(*pb_);
    rig_.Inject(*pb_, Click(60, 50, 0));
    const std::vector<std::string> expected = {kSync, Goto(b_->agent->agentId, 60, 50, 0)};
    EXPECT_EQ(Receive(*pa_, expected), expected);
    EXPECT_EQ(Receive(*pb_, expected), expected);
}

TEST_F(WorldMovement, MessagesWithoutACharacterOrWithoutNumbersAreConsumedAndIgnored) {
    Player& newcomer = rig_.Connect();  // no character yet
    Player loose(900);
    Character unplaced("Nobody", &loose);  // a character without an agent
    loose.character = &unplaced;
    struct Case {
        const char* what;
        Player* player;
        std::string message;
        int consumed;
    };
    const float nan = std::nanf("");
    const float inf = INFINITY;
    const std::vector<Case> cases = {
        {"click, no character", &newcomer, Click(1, 2, 3), kClickLocationLength},
        {"keyboard, no character", &newcomer, Keyboard(Vec3{1, 2, 3}, 1, 0, 1), kKeyboardMoveLength},
        {"stop, no character", &newcomer, ClientStop(1, 2, 3), kKeyboardStopLength},
        {"rotate, no character", &newcomer, TurnMessage(1), kKeyboardRotateLength},
        {"click, no player", nullptr, Click(1, 2, 3), kClickLocationLength},
        {"click, no agent", &loose, Click(1, 2, 3), kClickLocationLength},
        {"click to no number", pa_, Click(nan, 0, 0), kClickLocationLength},
        {"keyboard to infinity", pa_, Keyboard(Vec3{0, 0, 0}, inf, 0, 1), kKeyboardMoveLength},
        {"stop at no number", pa_, ClientStop(0, 0, nan), kKeyboardStopLength},
        {"rotate to no number", pa_, TurnMessage(nan), kKeyboardRotateLength},
        {"click cut short", pa_, Click(1, 2, 3).substr(0, 10), -1},
    };
    const ClientHandlers table = [] {
        ClientHandlers h{};
        AddMovementHandlers(h);
        return h;
    }();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes(c.message.begin(), c.message.end());
        NetPacket packet;
        packet.connectionId = static_cast<int16_t>(c.player != nullptr ? c.player->connectionId : 1);
        packet.data = bytes.data();
        packet.length = static_cast<int16_t>(bytes.size());
        const auto position = static_cast<ClientOp::Position>(ReadU16(bytes.data()) - 0x0200);
        EXPECT_EQ(table[position](packet, c.player), c.consumed);
    }
    EXPECT_EQ(rig_.Drain(*pa_), "");
    EXPECT_EQ(rig_.Drain(*pb_), "");
    EXPECT_EQ(rig_.Drain(newcomer), "");
    EXPECT_TRUE(instance_->PersistentPackets().empty());
    EXPECT_EQ(rig_.Count("holds a value that is not a finite number!"), 4u);

    // Through the dispatch the message behind an ignored one is still handled.
    rig_.Inject(newcomer, Click(1, 2, 3) + TurnMessage(1));
    rig_.Inject(*pa_, Click(nan, 0, 0) + Click(288, 0, 0));
    const std::vector<std::string> expected = {kSync, Goto(A(), 288, 0, 0)};
    EXPECT_EQ(Receive(*pb_, expected), expected);
}

}  // namespace
}  // namespace zelk
