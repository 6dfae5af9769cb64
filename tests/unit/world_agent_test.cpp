// Characters and agents: the packet builders byte by byte, appearance and professions, status
// bits, Agent::Init with and without scripts, and the character update (ping, time sync, load
// prompt, forced spawn request) as a real GameServer sends and injects it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "world/Agent.h"
#include "world/AgentScripts.h"
#include "world/Character.h"
#include "world/Instance.h"
#include "world/Player.h"
#include "world_rig.h"

namespace zelk {
namespace {

using test::AsString;
using test::Wire;
using test::WorldRig;

class WorldAgent : public ::testing::Test {
protected:
    // SetUp must start the server before Connect, and it looks the instance up by the id
    // PlaceInZone returns. The agent is taken from the character only after Enter, so every test
    // starts with one player, "Mira", in a zone 1 instance.
    void SetUp() override {
        rig_.StartServer();
        instance_ = rig_.registry.FindInstance(rig_.registry.PlaceInZone(1));
        player_ = &rig_.Connect();
        character_ = &rig_.Enter(*instance_, *player_, "Mira");
        agent_ = character_->agent;
    }

    // A worn item under serial with its agent-item and stream ids.
    void Wear(size_t piece, uint32_t serial, uint32_t streamId) {
        PlayerItem item;
        item.serial = serial;
        item.location = 3;
        // Fills the item data with its own byte offsets (0, 1, 2, ...), so the AGENT_ITEM case can
        // show which part of the data is copied: it expects offsets 4 through 18.
        for (size_t i = 0; i < sizeof(item.data); ++i)
            reinterpret_cast<uint8_t*>(&item.data)[i] = static_cast<uint8_t>(i);
        character_->AddItem(item);
        // The stream id is written into the copy stored under serial, after AddItem. items.at
        // throws if AddItem stored nothing under that serial.
        character_->items.at(serial).streamId = streamId;
        character_->SetEquipment(piece, item);
    }

    // The rig owns the server, registry and players; the four pointers below point into it and
    // stay valid only for the test.
    WorldRig rig_;
    Instance* instance_ = nullptr;
    Player* player_ = nullptr;
    Character* character_ = nullptr;
    Agent* agent_ = nullptr;
};

// Each builder is called with target 0, which returns the bytes without sending them, as the last
// two checks confirm. The output is compared with a hand-built layout.
TEST_F(WorldAgent, BuildersWriteTheLayoutsOfTheMessageTable) {
    AgentState& s = *agent_->state;
    s.morale = 100;
    s.primaryProfession = 3;
    s.secondaryProfession = 6;
    s.statusBits = 0x80000001u;
    s.level = 20;
    for (int i = 0; i < 8; ++i) s.skillBar[i] = static_cast<int16_t>(100 + i);
    character_->freeAttributePoints = 0x1234;  // only the low byte travels
    // The five private stats, 11 to 55, land at fields 1, 2, 4, 10 and 12 of
    // UPDATE_MY_PRIVATE_STATS. Level 20 is field 8 and morale 100 is field 9.
    for (uint32_t i = 0; i < 5; ++i) character_->privateStats[i] = 11 * (i + 1);
    Wear(1, 900, 68010);                  // armour piece 1 only
    const uint32_t id = agent_->agentId;  // 8002
    // The literal byte strings below hard-code 8002 as 42 1F, so the test stops if the first agent
    // id differs.
    ASSERT_EQ(id, 8002u);

    // Pairs a builder's output with the expected bytes; what labels a mismatch in the failure
    // output.
    struct Case {
        const char* what;
        std::vector<uint8_t> built;
        std::string expected;
    };
    // Fixed layouts are written as literals with an explicit length, because they contain zero
    // bytes that would otherwise end the string early. The others are assembled field by field
    // with Wire.
    std::vector<Case> cases = {
        {"UPDATE_GENERIC_VALUE", agent_->UpdateGenericValue(37, 480, PersistentType::Health, 0, 0),
         // code 0x011D, value id 37, agent 8002 (0x1F42), value 480 (0x01E0)
         std::string("\x1D\x01\x25\x00\x00\x00\x42\x1F\x00\x00\xE0\x01\x00\x00", 14)},
        {"SET_PUBLIC_PROFESSION_COMBO", agent_->PublicProfessionComboPacket(0),
         std::string("\x21\x01\x42\x1F\x00\x00\x03\x06", 8)},
        {"DESTROY_AGENT", agent_->DestroyAgentPacket(0), std::string("\x30\x01\x42\x1F\x00\x00", 6)},
        {"SET_MORALE", agent_->SetMoralePacket(0), Wire().Code(ServerOp::SET_MORALE).U32(id).U32(100)},
        {"UPDATE_PLAYER_VITAL_STATUS", agent_->VitalStatusPacket(0),
         Wire().Code(ServerOp::UPDATE_PLAYER_VITAL_STATUS).U32(id).U32(0x80000001u)},
        {"UPDATE_FREE_ATTRIB_POINTS", agent_->FreeAttributePointsPacket(0),
         std::string("\x16\x01\x42\x1F\x00\x00\x34\x00", 8)},
        {"UPDATE_MY_PRIVATE_PROFESSION", agent_->PrivateProfessionPacket(0),
         std::string("\x17\x01\x42\x1F\x00\x00\x03\x06\x00", 9)},
        {"AGENT_ITEM", agent_->AgentItemPacket(character_->items.at(900), 0),
         Wire()
             .Code(ServerOp::AGENT_ITEM)
             .U32(128003)
             .U8(0)
             .U8(1)
             .U16(0)
             .Text(std::string("\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F\x10\x11\x12", 15))},
        {"SET_EQUIPPED_AGENT_ITEMS public", agent_->EquippedItemsPacket(0),
         Wire().Code(ServerOp::SET_EQUIPPED_AGENT_ITEMS).U32(id).U32(0).U32(0).U32(128003).U32(0).U32(0).U32(0).U32(0)},
        {"SET_EQUIPPED_AGENT_ITEMS own", agent_->OwnEquippedItemsPacket(0),
         Wire().Code(ServerOp::SET_EQUIPPED_AGENT_ITEMS).U32(id).U32(0).U32(0).U32(68010).U32(0).U32(0).U32(0).U32(0)},
        {"UPDATE_MY_PRIVATE_STATS", agent_->PrivateStatsPacket(0),
         Wire()
             .Code(ServerOp::UPDATE_MY_PRIVATE_STATS)
             .U32(11)
             .U32(22)
             .U32(280000)
             .U32(33)
             .U32(1000)
             .U32(0)
             .U32(0)
             .U32(20)
             .U32(100)
             .U32(44)
             .U32(31209)
             .U32(55)
             .U32(0)},
    };
    Wire skills;
    // SET_SKILL_BAR: after the agent id, the eight int16 skill ids are written twice as U32s, each
    // run preceded by a count of 8, then a final byte 1.
    skills.Code(ServerOp::SET_SKILL_BAR).U32(id);
    for (int round = 0; round < 2; ++round) {
        skills.U16(8);
        for (int i = 0; i < 8; ++i) skills.U32(100 + i);
    }
    skills.U8(1);
    cases.push_back({"SET_SKILL_BAR", agent_->SkillBarPacket(0), skills});
    // AVAILABLE_SKILLS: a six-byte header followed by 302 bytes of 0xFF, 308 bytes in all.
    cases.push_back({"AVAILABLE_SKILLS", agent_->AvailableSkillsPacket(0),
                     std::string("\x1C\x01\x4C\x00\x0E\x00", 6) + std::string(302, '\xFF')});
    // The bytes are written directly instead of through SetAppearance, so byte 2 (0x35) does not
    // overwrite the primary profession of 3 set above.
    character_->appearance[0] = 0x12;
    character_->appearance[1] = 0x34;
    character_->appearance[2] = 0x35;
    character_->appearance[3] = 0x78;
    // The name "Mira" travels as four 16-bit little-endian units, each letter followed by a zero
    // byte, which brings the packet to 33 bytes.
    cases.push_back({"SET_PLAYER_APPEARANCE", agent_->PlayerAppearancePacket(0),
                     // number 5, agent 8002, appearance, 3 zeros, DF280000, 12109 (0x2F4D), 4 units
                     std::string("\x20\x01\x05\x00\x00\x00\x42\x1F\x00\x00\x12\x34\x35\x78\x00\x00\x00"
                                 "\x00\x00\x28\xDF\x4D\x2F\x04\x00M\x00i\x00r\x00"
                                 "a\x00",
                                 33)});
    // Position and heading are set just before MiscCapePacket, which reads them: 100 and -50
    // appear as F32s, and heading 1.5 follows the four-byte block.
    agent_->SetPosition(100.0f, -50.0f, 7.0f);
    agent_->heading = 1.5f;
    Wire cape;
    // The U16 5 after the agent id is the same player number that opens SET_PLAYER_APPEARANCE.
    cape.Code(ServerOp::SET_MY_MISCCAPE).U32(id).U16(5).U16(0x3000).U16(1281).F32(100.0f).F32(-50.0f).U16(0);
    cape.Text(std::string("\xC1\xE7\x40\x3F", 4)).F32(1.5f).U8(9).F32(288.0f).F32(1.0f).F32(12.0f).Text("yalp");
    // Trailing padding of 52 zero bytes, grouped as in the ghost bundle: 28, two floats, 6, two
    // floats, 2.
    cape.Zeros(28 + 4 + 4 + 6 + 4 + 4 + 2);
    cases.push_back({"SET_MY_MISCCAPE", agent_->MiscCapePacket(0), cape});

    for (const Case& c : cases) EXPECT_EQ(AsString(c.built), c.expected) << c.what;
    // Checks that the hand-built MISCCAPE expectation itself adds up: 2 + 4 + 6 + 8 + 2 + 4 + 4 +
    // 1 + 12 + 4 + 52 = 99 bytes.
    EXPECT_EQ(cases.back().expected.size(), 99u);
    // Asking for the bytes sends and stores nothing.
    EXPECT_EQ(rig_.Drain(*player_), "");
    // Building must not record a persistent packet either.
    EXPECT_TRUE(instance_->PersistentPackets().empty());
}

TEST_F(WorldAgent, DirectBuildersSendToTheConnectionAndBundlesLeaveInChunksOf2920Bytes) {
    // A real connection id as the target makes the builder send the packet and return nothing. The
    // id is cast because the target parameter is int16_t.
    EXPECT_TRUE(agent_->PrivateProfessionPacket(static_cast<int16_t>(player_->connectionId)).empty());
    // This fixture never sets professions, so all three bytes after the agent id are zero.
    const std::string profession = Wire().Code(ServerOp::UPDATE_MY_PRIVATE_PROFESSION).U32(8002).U8(0).U8(0).U8(0);
    EXPECT_EQ(rig_.Read(*player_, profession.size()), profession);

    std::vector<uint8_t> big(6000);
    // A pattern that varies from byte to byte, so chunks reassembled in the wrong order or
    // truncated would not compare equal.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 13);
    const size_t queued = rig_.server->SendQueueSize();
    SendToConnection(player_->connectionId, big);
    EXPECT_EQ(rig_.server->SendQueueSize(), queued + 3);  // 2920 + 2920 + 160
    // Reading all 6000 bytes back in one piece shows that the three queued chunks arrive whole and
    // in order.
    EXPECT_EQ(rig_.Read(*player_, big.size()), AsString(big));
}

TEST_F(WorldAgent, AppearanceByteTwoGivesThePrimaryProfession) {
    struct Case {
        uint32_t value;
        int profession;
    };
    // The cases show the leading hex digit choosing the profession: 0x35 gives 3, 0x135 gives 1
    // and 0x9F gives 9. A single digit counts as itself (0x05 gives 5), and a letter digit gives 0
    // (0xA5).
    for (const Case& c : {Case{0x35, 3}, Case{0xA5, 0}, Case{0x05, 5}, Case{0x9F, 9}, Case{0x135, 1}}) {
        character_->SetAppearance(c.value, 2);
        EXPECT_EQ(agent_->state->primaryProfession, c.profession) << std::hex << c.value;
        // Only the low byte is stored, so 0x135 is kept as 0x35.
        EXPECT_EQ(character_->appearance[2], static_cast<uint8_t>(c.value));
    }
    agent_->state->primaryProfession = 4;
    character_->SetAppearance(0x61, 1);  // other bytes leave the profession alone
    character_->SetAppearance(0x61, 6);  // beyond the six bytes: nothing
    EXPECT_EQ(character_->appearance[1], 0x61);
    EXPECT_EQ(agent_->state->primaryProfession, 4);
    character_->SetSecondaryProfession(7);
    EXPECT_EQ(agent_->state->secondaryProfession, 7);
    EXPECT_EQ(ProfessionDigit(0x5C, 1), 0);  // second digit c
    EXPECT_EQ(ProfessionDigit(0x57, 1), 7);
    EXPECT_EQ(ProfessionDigit(0x7, 1), 0);  // a single digit has no second one
}

TEST_F(WorldAgent, StatusBitsOutsideTheWordChangeNothingAndSendNothing) {
    // Setting bit 3 sends the whole status word at once, value 8.
    agent_->SetStatusBit(3, true);
    const std::string vital = Wire().Code(ServerOp::UPDATE_PLAYER_VITAL_STATUS).U32(8002).U32(8);
    EXPECT_EQ(rig_.Read(*player_, vital.size()), vital);
    EXPECT_TRUE(instance_->PersistentPackets().empty());  // one-shot

    // Bits outside 0 to 31 are ignored by both the agent status word and the character flag word:
    // set, clear and get all leave them false.
    for (int bit : {32, 33, -1, 1000}) {
        agent_->SetStatusBit(bit, true);
        agent_->SetStatusBit(bit, false);
        EXPECT_FALSE(agent_->state->GetStatusBit(bit));
        // The flag is only set, never cleared, so the false result shows that the set itself was
        // dropped.
        character_->SetFlag(bit, true);
        EXPECT_FALSE(character_->GetFlag(bit));
    }
    EXPECT_EQ(agent_->state->statusBits, 8u);
    // The flag word still holds only InWorld, so no out-of-range set reached another bit.
    EXPECT_EQ(character_->flags, 1u << CharacterFlag::InWorld);
    EXPECT_EQ(rig_.Drain(*player_), "");

    agent_->SetStatusBit(3, false);
    // Clearing bit 3 sends the 10-byte vital status again, this time with 0.
    EXPECT_EQ(rig_.Read(*player_, 10), std::string(Wire().Code(ServerOp::UPDATE_PLAYER_VITAL_STATUS).U32(8002).U32(0)));
}

// Scripts that answer with fixed values and error lines.
class FixedScripts : public AgentScripts {
public:
    // Records each call as name(a0,a1,a2), reading the first three arguments. Every call reports
    // callable, but only base_hp_calculation returns an integer and error lines.
    ScriptCallResult CallInteger(const char* name, std::span<const int32_t> args) override {
        calls.push_back(std::string(name) + "(" + std::to_string(args[0]) + "," + std::to_string(args[1]) + "," +
                        std::to_string(args[2]) + ")");
        ScriptCallResult r;
        r.callable = true;
        if (std::string(name) == "base_hp_calculation") {
            r.hasInteger = true;
            r.integer = 480;
            r.errors = {"line one", "line two"};
        }  // energy: finishes without an integer
        return r;
    }
    // Call records, kept in the order Init made them.
    std::vector<std::string> calls;
};

TEST_F(WorldAgent, InitWithoutScriptsLogsBothCallsAndBroadcastsZeros) {
    agent_->state->level = 12;
    // With no scripts installed, HP and energy each log their own failure, worded differently, and
    // both values stay 0.
    agent_->Init();
    EXPECT_EQ(rig_.Count("Could not calculate base HP! Script base_hp_calculation could not be called. [File: "
                         ".\\src\\Agent, Function: Agent::Init(), Line: 80)]"),
              1u);
    EXPECT_EQ(rig_.Count("Could not calculate base energy! Script base_energy_calculation call failed."), 1u);
    EXPECT_EQ(agent_->state->health, 0);
    EXPECT_EQ(agent_->state->energy, 0);
    // Init broadcasts health (37), energy (36) and level (31, here 12) in that order, each as a
    // 14-byte UPDATE_GENERIC_VALUE.
    const std::string expected = Wire().Code(ServerOp::UPDATE_GENERIC_VALUE).U32(37).U32(8002).U32(0).str() +
                                 Wire().Code(ServerOp::UPDATE_GENERIC_VALUE).U32(36).U32(8002).U32(0).str() +
                                 Wire().Code(ServerOp::UPDATE_GENERIC_VALUE).U32(31).U32(8002).U32(12).str();
    EXPECT_EQ(rig_.Read(*player_, expected.size()), expected);
    std::vector<int16_t> types;
    for (const PersistentPacket& p : instance_->PersistentPackets()) types.push_back(p.type);
    EXPECT_EQ(types, (std::vector<int16_t>{4, 5, 3}));  // kept for later arrivals

    // A nonzero detached makes Init return early: the HP failure count stays at 1.
    agent_->detached = 1;
    agent_->Init();
    EXPECT_EQ(rig_.Count("Could not calculate base HP!"), 1u);
}

TEST_F(WorldAgent, InitTakesTheScriptResultsAndReportsTheirErrorsOnce) {
    FixedScripts scripts;
    // The script hook is a global service. It is cleared right after Init, before any check, so
    // the pointer never outlives the stack object.
    Svc().agentScripts = &scripts;
    agent_->state->level = 3;
    agent_->Init();
    Svc().agentScripts = nullptr;
    EXPECT_EQ(scripts.calls,
              (std::vector<std::string>{"base_hp_calculation(3,0,0)", "base_energy_calculation(3,0,0)"}));
    EXPECT_EQ(agent_->state->health, 480);
    EXPECT_EQ(agent_->state->maxHealth, 480);
    // Energy stays 0, and nothing is logged for a callable script that returns no integer.
    EXPECT_EQ(agent_->state->energy, 0);
    EXPECT_EQ(rig_.Count("Script Failed! Function: base_hp_calculation"), 1u);
    // The header comes first and the error lines follow in the order the script returned them.
    const std::string console = rig_.Console();
    const size_t failed = console.find("Script Failed! Function: base_hp_calculation");
    EXPECT_LT(failed, console.find("line one"));
    EXPECT_LT(console.find("line one"), console.find("line two"));
    EXPECT_EQ(rig_.Count("Script Failed! Function: base_energy_calculation"), 0u);
    EXPECT_EQ(rig_.Count("Could not calculate"), 0u);
    const std::string health = Wire().Code(ServerOp::UPDATE_GENERIC_VALUE).U32(37).U32(8002).U32(480);
    // Only the first broadcast, health 480, is read back here.
    EXPECT_EQ(rig_.Read(*player_, health.size()), health);
}

TEST_F(WorldAgent, TheBundleOfSendAgentToIsReturnedForSelectorZeroAndTheLevelIsBroadcast) {
    agent_->state->level = 9;
    // Selector 0 returns the bundle instead of sending it. It is appearance, misc cape, equipped
    // items, morale, profession combo and vital status, concatenated in that order.
    const std::vector<uint8_t> bundle = instance_->SendAgentTo(*character_, 0);
    const std::string expected = AsString(agent_->PlayerAppearancePacket(0)) + AsString(agent_->MiscCapePacket(0)) +
                                 AsString(agent_->EquippedItemsPacket(0)) + AsString(agent_->SetMoralePacket(0)) +
                                 AsString(agent_->PublicProfessionComboPacket(0)) +
                                 AsString(agent_->VitalStatusPacket(0));
    EXPECT_EQ(AsString(bundle), expected);  // no worn items: no AGENT_ITEM
    // The level is still broadcast to the connection and kept as a Level record, independent of
    // the returned bundle.
    const std::string level = Wire().Code(ServerOp::UPDATE_GENERIC_VALUE).U32(31).U32(8002).U32(9);
    EXPECT_EQ(rig_.Read(*player_, level.size()), level);
    ASSERT_EQ(instance_->PersistentPackets().size(), 1u);
    EXPECT_EQ(instance_->PersistentPackets().front().type, PersistentType::Level);
}

// ---------------------------------------------------------------------------------------------
// The character update.

TEST_F(WorldAgent, PingAsksForItsSendTimeAndTimeSyncFollowsEvery500Ms) {
    character_->lastPing = 1;  // the client asked for the server's presence
    instance_->Update();
    // Eight bytes: the PING code, the CLIENT_IM_HERE code, then four bytes of time since the clock
    // started.
    const std::string got = rig_.Read(*player_, 8);
    ASSERT_EQ(got.size(), 8u);
    EXPECT_EQ(got.substr(0, 4), std::string(Wire().Code(ServerOp::PING).Code(ServerOp::CLIENT_IM_HERE)));
    uint32_t sinceStart = 0;
    // memcpy reads the time without assuming the string's buffer is aligned for uint32_t.
    std::memcpy(&sinceStart, got.data() + 4, 4);
    EXPECT_LE(sinceStart, PerfClock::NowMs());  // the first one counts from the clock's start
    EXPECT_GT(character_->lastPing, 1u);
    EXPECT_EQ(character_->lastTimeSync, static_cast<int32_t>(sinceStart));

    // The socket server reports when the ping record actually left, tagged for the dispatcher.
    bool sentEvent = false;
    // Polls server events until the send notice for this connection, tagged 1, shows up. Every
    // event is freed whether it matched or not.
    EXPECT_TRUE(test::PumpUntil(*rig_.server, [&] {
        NetPacket event;
        while (rig_.server->NextReceived(event) == 0) {
            if (event.length == PKT_SENT && event.tag == 1 && event.connectionId == player_->connectionId) {
                sentEvent = true;
            }
            FreePacketData(event);
        }
        return sentEvent;
    }));

    // Nothing is due right after; once 500 ms passed, a time sync of its own.
    instance_->Update();
    const int32_t now = static_cast<int32_t>(PerfClock::NowMs());
    // Skips the check if the machine was slow enough that 500 ms already passed, since a time sync
    // would then be due.
    if (now - character_->lastTimeSync < Character::kTimeSyncInterval) {
        EXPECT_EQ(rig_.Drain(*player_), "");
    }
    // Back-dating by 600 ms makes a six-byte time sync due: a 2-byte code, then the elapsed
    // milliseconds, which must be at least 600.
    character_->lastTimeSync = static_cast<int32_t>(PerfClock::NowMs()) - 600;
    instance_->Update();
    const std::string sync = rig_.Read(*player_, 6);
    ASSERT_EQ(sync.size(), 6u);
    uint32_t elapsed = 0;
    std::memcpy(&elapsed, sync.data() + 2, 4);
    EXPECT_GE(elapsed, 600u);

    // The next ping 5000 ms after the last one.
    character_->lastPing = PerfClock::NowMs() - 5001;
    character_->lastTimeSync = static_cast<int32_t>(PerfClock::NowMs());
    instance_->Update();
    EXPECT_EQ(rig_.Read(*player_, 8).substr(0, 2), std::string(Wire().Code(ServerOp::PING)));
}

TEST_F(WorldAgent, PlayersWithoutHandshakeGetNoUpdate) {
    character_->lastPing = 1;
    // A player with encrypted 0 has not finished the handshake, so Update sends nothing and does
    // not touch lastPing.
    player_->encrypted = 0;
    instance_->Update();
    EXPECT_EQ(rig_.Drain(*player_), "");
    EXPECT_EQ(character_->lastPing, 1u);
}

// The counter is static, so it keeps counting across calls. Writing it into latency lets the test
// see how many times the prompt ran.
bool PromptSent(Character& character) {
    static int calls = 0;
    ++calls;
    character.latency = calls;  // seen by the test
    return true;
}

TEST_F(WorldAgent, ALoadingPlayerGetsTheLoadPromptOnceAndTheSpawnRequestIsForcedAfter2500Ms) {
    // Clearing InWorld makes the character count as still loading.
    character_->SetFlag(CharacterFlag::InWorld, false);
    instance_->Update();  // no prompt sender installed yet: nothing, and the prompt stays due
    EXPECT_FALSE(character_->GetFlag(CharacterFlag::LoadInfoSent));

    SetLoadPromptSender(&PromptSent);
    instance_->Update();
    instance_->Update();
    SetLoadPromptSender(nullptr);
    EXPECT_TRUE(character_->GetFlag(CharacterFlag::LoadInfoSent));
    // Saves the call count so the later passes, made with the sender removed, can be checked
    // against it.
    const int promptCalls = character_->latency;

    const size_t before = rig_.server->ReceiveQueueSize();
    // A spawn request time of now is under the 2500 ms limit, so nothing is injected.
    character_->spawnRequestTime = static_cast<int32_t>(PerfClock::NowMs());
    instance_->Update();
    EXPECT_EQ(rig_.server->ReceiveQueueSize(), before);  // not yet due

    // 2600 ms in the past exceeds the limit, so each Update logs and injects a request.
    character_->spawnRequestTime = static_cast<int32_t>(PerfClock::NowMs()) - 2600;
    instance_->Update();
    instance_->Update();  // every pass until the client asks
    EXPECT_EQ(rig_.Count("Forcing Spawn Point Packet!"), 2u);
    // Each forced request is placed in the server's receive queue as if the client had sent it.
    ASSERT_EQ(rig_.server->ReceiveQueueSize(), before + 2);
    std::vector<std::string> injected;
    EXPECT_TRUE(test::PumpUntil(*rig_.server, [&] {
        NetPacket p;
        while (rig_.server->NextReceived(p) == 0) {
            if (p.length > 0 && p.connectionId == player_->connectionId) {
                injected.push_back(std::string(reinterpret_cast<char*>(p.data), static_cast<size_t>(p.length)));
            }
            FreePacketData(p);
        }
        return injected.size() >= 2;
    }));
    const std::string request = Wire().Code(ServerOp::INSTANCE_LOAD_REQUEST_SPAWN_POINT);
    // Both injected packets are the bare two-byte INSTANCE_LOAD_REQUEST_SPAWN_POINT code.
    EXPECT_EQ(injected, (std::vector<std::string>{request, request}));
    EXPECT_EQ(character_->latency, promptCalls);  // the prompt went out once
}

}  // namespace
}  // namespace zelk
