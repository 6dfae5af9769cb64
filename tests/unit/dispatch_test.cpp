// The client dispatch: the player map kept in step with connection events, splitting chunks
// into messages, joining messages cut across chunks, odd handler results, and the leaving
// steps as the login server sees them. Entries are fed with InjectReceived on a real Server;
// the login server is a listening Server on 127.0.0.1 that ICClient connects to.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CapturedConsole.h"
#include "LoopbackPeer.h"
#include "common/LogFile.h"
#include "common/Services.h"
#include "login/ICLink.h"
#include "net/Server.h"
#include "protocol/ClientMessageLength.h"
#include "protocol/FieldReaders.h"
#include "protocol/OpcodeTable.h"
#include "protocol/PopulateOpcodeTable.h"
#include "world/DispatchClientPackets.h"
#include "world/Player.h"
#include "world/PlayerMap.h"

using namespace zelk;

namespace {

using Bytes = std::string;

// What a recording handler saw.
struct Call {
    std::string name;
    int16_t connectionId;
    Bytes bytes;  // from the message start to the end of what the handler was given
    uint32_t time;
};

std::vector<Call> gCalls;
std::map<std::string, int> gResults;  // handler results by message name, instead of the default

// The consumed count each handler of the server reports for its message.
int DefaultResult(ClientOp::Position position, const uint8_t* bytes) {
    switch (position) {
        case ClientOp::LOGOUT:
            return 1;
        case ClientOp::CHAT_MESSAGE:
            return ReadU16(bytes + 2) * 2 + 8;
        case ClientOp::CREATE_CHARACTER:
            return bytes[2] * 2 + 8;
        default:
            return ClientMessageLength(position, bytes, 0);
    }
}

int Record(NetPacket& packet, Player* player) {
    EXPECT_NE(player, nullptr);
    const OpcodeEntry* entry = Svc().opcodes->FindClient(ReadU16(packet.data));
    const ClientOp::Position position = ClientPositionByName(entry->name.c_str());
    // The dispatcher promises the whole message: reading it all never leaves the buffer.
    const int32_t whole = ClientMessageLength(position, packet.data, static_cast<size_t>(packet.length));
    EXPECT_GE(whole, 2);
    EXPECT_GE(packet.length, whole) << entry->name;
    gCalls.push_back(
        {entry->name, packet.connectionId, Bytes(reinterpret_cast<char*>(packet.data), packet.length), packet.time});
    auto it = gResults.find(entry->name);
    return it != gResults.end() ? it->second : DefaultResult(position, packet.data);
}

class DispatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        gCalls.clear();
        gResults.clear();

        ClientHandlers handlers;
        handlers.fill(&Record);
        handlers[ClientOp::CLICK_LOCATION] = nullptr;
        const std::string headers = std::string(ZELK_SOURCE_DIR) + "/runtime/Data/GameHeaders.ini";
        ASSERT_TRUE(PopulateOpcodeTable(opcodes_, log_, handlers, headers.c_str(), "opcodes.txt"));

        gameServer_ = test::ListeningServer(log_);

        Services& svc = Svc();
        svc = Services{};
        svc.coreLog = &log_;
        svc.opcodes = &opcodes_;
        svc.gameServer = gameServer_.get();
        svc.players = &players_;
        svc.icLink = &icLink_;
        console_.Mark();
    }

    void TearDown() override {
        Svc() = Services{};
        // The Servers write their ban files into the working directory and log as they go.
        for (std::unique_ptr<Server>* server : {&gameServer_, &icClient_, &loginSide_}) {
            if (*server) (*server)->Shutdown(true);
            server->reset();
        }
    }

    size_t Count(const std::string& text) { return console_.Count(text); }

    // The code of a client message in wire order.
    Bytes Code(ClientOp::Position position) {
        const uint16_t code = opcodes_.ClientCodes()[position];
        return Bytes{static_cast<char>(code & 0xFF), static_cast<char>(code >> 8)};
    }
    // A message of the given full length: its code, then recognisable bytes.
    Bytes Message(ClientOp::Position position, size_t length) {
        Bytes m = Code(position);
        for (size_t k = 2; k < length; ++k) m += static_cast<char>(0x30 + position + k);
        return m;
    }
    Bytes Message(ClientOp::Position position) {
        return Message(position, static_cast<size_t>(ClientMessageLength(position, nullptr, 0)));
    }
    // CHAT_MESSAGE declaring the given unit count (prefix unit included), with that many units.
    Bytes Chat(uint16_t units) {
        Bytes m = Code(ClientOp::CHAT_MESSAGE);
        m += static_cast<char>(units & 0xFF);
        m += static_cast<char>(units >> 8);
        m += Bytes{'!', '\0'};
        for (uint16_t k = 1; k < units; ++k) m += Bytes{static_cast<char>('a' + k % 26), '\0'};
        return m + Bytes(4, 'z');
    }
    // CREATE_CHARACTER with a name of n units.
    Bytes Create(uint8_t n) {
        Bytes m = Code(ClientOp::CREATE_CHARACTER);
        m += static_cast<char>(n);
        m += '\0';
        for (uint8_t k = 0; k < n; ++k) m += Bytes{static_cast<char>('A' + k), '\0'};
        return m + Bytes{1, 2, 3, 4};
    }

    void Inject(int16_t id, const Bytes& bytes, uint32_t time = 100) {
        NetPacket p;
        p.connectionId = id;
        p.data = reinterpret_cast<uint8_t*>(const_cast<char*>(bytes.data()));
        p.length = static_cast<int16_t>(bytes.size());
        p.time = time;
        ASSERT_EQ(gameServer_->InjectReceived(p), 0);
    }
    void Event(int16_t id, int16_t kind, uint8_t tag = 0, uint32_t time = 0) {
        NetPacket p;
        p.connectionId = id;
        p.length = kind;
        p.tag = tag;
        p.time = time;
        ASSERT_EQ(gameServer_->InjectReceived(p), 0);
    }
    // One main-loop pass: the entries injected so far become receivable, then the dispatch.
    void Pass() {
        gameServer_->Update();
        EXPECT_EQ(DispatchClientPackets(), 0);
        EXPECT_EQ(gameServer_->ReceiveQueueSize(), 0u);
    }

    // Connects ICClient to a listening login side and waits until the link is up.
    void ConnectLoginServer() {
        ASSERT_TRUE(test::LinkToServer(log_, loginSide_, icClient_));
        Svc().icClient = icClient_.get();
    }
    // Everything the login side receives until it holds size bytes (or the deadline passes).
    Bytes LoginReceives(size_t size) { return test::ReceivedByServer(*icClient_, *loginSide_, size); }

    LogFile log_;
    test::CapturedConsole console_{log_};
    OpcodeTable opcodes_;
    std::unique_ptr<Server> gameServer_;
    PlayerMap players_;
    ICLink icLink_;
    std::unique_ptr<Server> loginSide_;
    std::unique_ptr<Server> icClient_;
};

TEST(ClientMessageLengthTest, FixedAndDeclaredLengths) {
    struct Case {
        ClientOp::Position position;
        std::vector<uint8_t> start;  // the bytes at hand
        int32_t expected;
    };
    const Case cases[] = {
        {ClientOp::VERIFY_CLIENT, {}, 64},
        {ClientOp::CLIENT_SEED, {}, 66},
        {ClientOp::PING, {}, 6},
        {ClientOp::KEYBOARD_MOVE, {}, 26},
        {ClientOp::KEYBOARD_ROTATE, {}, 10},
        {ClientOp::LOGOUT, {}, 2},
        {ClientOp::CHAT_MESSAGE, {1, 2, 5, 0}, 5 * 2 + 8},
        {ClientOp::CHAT_MESSAGE, {1, 2, 5}, kMessageNeedsMoreBytes},
        {ClientOp::CHAT_MESSAGE, {1, 2, 0x00, 0x02}, kMessageTooLong},  // 512 units
        {ClientOp::CHAT_MESSAGE, {1, 2, 0xFF, 0xFF}, kMessageTooLong},
        {ClientOp::CREATE_CHARACTER, {1, 2, 6}, 6 * 2 + 8},
        {ClientOp::CREATE_CHARACTER, {1, 2, 255}, 255 * 2 + 8},
        {ClientOp::CREATE_CHARACTER, {1, 2}, kMessageNeedsMoreBytes},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ClientMessageLength(c.position, c.start.data(), c.start.size()), c.expected)
            << kClientOpcodeNames[c.position] << " with " << c.start.size() << " bytes";
    }
    EXPECT_EQ(ClientPositionByName("KEYBOARD_ROTATE"), ClientOp::KEYBOARD_ROTATE);
    EXPECT_EQ(ClientPositionByName("NOT_A_MESSAGE"), ClientOp::COUNT);
}

TEST_F(DispatchTest, ConnectionEventsKeepThePlayerMapInStep) {
    Event(5, PKT_OPENED);
    Event(6, PKT_OPENED);
    Pass();
    ASSERT_NE(players_.FindPlayer(5), nullptr);
    players_.FindPlayer(5)->accountId = 77;

    Event(5, PKT_OPENED);         // an existing record stays as it is
    Event(5, PKT_SENT, 1, 4321);  // a ping went out
    Event(6, PKT_SENT, 0, 999);   // any other sent packet changes nothing
    Event(9, PKT_SENT, 1, 555);   // no Player: nothing to set
    Event(9, PKT_CLOSED);         // closed before its opening was seen: passed over
    Event(6, PKT_CLOSED);
    Pass();
    ASSERT_NE(players_.FindPlayer(5), nullptr);
    EXPECT_EQ(players_.FindPlayer(5)->accountId, 77u);
    EXPECT_EQ(players_.FindPlayer(5)->pingSentAt, 4321u);
    EXPECT_EQ(players_.FindPlayer(6), nullptr);
    EXPECT_EQ(players_.FindPlayer(9), nullptr);
    EXPECT_EQ(players_.Size(), 1u);
}

TEST_F(DispatchTest, SplitsAChunkAndPutsTheRestFirst) {
    Event(5, PKT_OPENED);
    Event(6, PKT_OPENED);
    Pass();
    const Bytes ping = Message(ClientOp::PING);
    const Bytes rotate = Message(ClientOp::KEYBOARD_ROTATE);
    Inject(5, ping + rotate, 100);
    Inject(6, ping, 200);
    Pass();
    ASSERT_EQ(gCalls.size(), 3u);
    EXPECT_EQ(gCalls[0].name, "PING");
    EXPECT_EQ(gCalls[0].bytes, ping + rotate);  // a handler sees its chunk to the end
    EXPECT_EQ(gCalls[0].time, 100u);
    EXPECT_EQ(gCalls[1].name, "KEYBOARD_ROTATE");
    EXPECT_EQ(gCalls[1].connectionId, 5);
    EXPECT_EQ(gCalls[1].bytes, rotate);
    EXPECT_EQ(gCalls[1].time, 0u);  // a re-queued rest has no receive time
    EXPECT_EQ(gCalls[2].connectionId, 6);
    EXPECT_EQ(gCalls[2].time, 200u);
}

// Messages cut at every awkward place: inside the code, inside a length field, inside the
// body. The start is held for its connection (across passes or within one), the other
// connection's traffic goes on meanwhile, and the joined message reaches its handler once.
TEST_F(DispatchTest, JoinsAMessageCutAcrossChunks) {
    Event(5, PKT_OPENED);
    Event(6, PKT_OPENED);
    Pass();
    const Bytes ping = Message(ClientOp::PING);
    struct Case {
        std::string name;
        Bytes message;
        std::vector<size_t> cuts;
    };
    const Case cases[] = {
        {"PING", ping, {1, 2, 5}},
        {"VERIFY_CLIENT", Message(ClientOp::VERIFY_CLIENT), {1, 13, 63}},
        {"CHAT_MESSAGE", Chat(5), {1, 3, 4, 9, 17}},
        {"CREATE_CHARACTER", Create(6), {2, 3, 11, 19}},
    };
    for (const Case& c : cases) {
        for (size_t cut : c.cuts) {
            for (bool onePass : {false, true}) {
                SCOPED_TRACE(c.name + " cut at " + std::to_string(cut) + (onePass ? " in one pass" : ""));
                gCalls.clear();
                Inject(5, c.message.substr(0, cut), 100);
                Inject(6, ping, 150);
                if (!onePass) Pass();
                Inject(5, c.message.substr(cut) + ping, 200);
                Pass();
                ASSERT_EQ(gCalls.size(), 3u);
                EXPECT_EQ(gCalls[0].connectionId, 6);
                EXPECT_EQ(gCalls[1].name, c.name);
                EXPECT_EQ(gCalls[1].bytes, c.message + ping);
                EXPECT_EQ(gCalls[1].time, 200u);  // the message is whole when its end arrives
                EXPECT_EQ(gCalls[2].name, "PING");
                EXPECT_EQ(gCalls[2].bytes, ping);
                EXPECT_TRUE(players_.FindPlayer(5)->heldBytes.empty());
            }
        }
    }
    EXPECT_EQ(Count("Unknown packet:"), 0u);
}

TEST_F(DispatchTest, HeldBytesGoWithTheirConnection) {
    Event(5, PKT_OPENED);
    Pass();
    const Bytes ping = Message(ClientOp::PING);
    Inject(5, Message(ClientOp::KEYBOARD_MOVE).substr(0, 7));
    Event(5, PKT_CLOSED);
    Event(5, PKT_OPENED);  // the id comes back for a new connection
    Inject(5, ping);
    Pass();
    ASSERT_EQ(gCalls.size(), 1u);
    EXPECT_EQ(gCalls[0].bytes, ping);
}

TEST_F(DispatchTest, LogoutLeavesNoMessageBehind) {
    Event(5, PKT_OPENED);
    Pass();
    const Bytes logout = Message(ClientOp::LOGOUT);
    const Bytes ping = Message(ClientOp::PING);
    Inject(5, logout);
    Inject(5, logout + ping);
    Pass();
    // LOGOUT reports 1 of its 2 bytes; the other is its own code byte, not a message.
    ASSERT_EQ(gCalls.size(), 3u);
    EXPECT_EQ(gCalls[0].bytes, logout);
    EXPECT_EQ(gCalls[1].bytes, logout + ping);
    EXPECT_EQ(gCalls[2].bytes, ping);
    EXPECT_EQ(Count("Unknown packet:"), 0u);
    EXPECT_TRUE(players_.FindPlayer(5)->heldBytes.empty());
}

TEST_F(DispatchTest, UnknownCodesAndMissingHandlers) {
    Event(5, PKT_OPENED);
    Pass();
    const Bytes ping = Message(ClientOp::PING);
    Inject(5, Bytes{'\xFF', '\xEE', 1, 2, 3} + ping);  // length unknown: all of it goes
    Pass();
    EXPECT_TRUE(gCalls.empty());
    EXPECT_EQ(Count("Unknown packet:"), 1u);

    Inject(5, Message(ClientOp::CLICK_LOCATION) + ping);  // length known: the PING still counts
    Pass();
    EXPECT_EQ(Count("No handler found for CLICK_LOCATION"), 1u);
    EXPECT_EQ(Count("Unknown packet:"), 2u);
    ASSERT_EQ(gCalls.size(), 1u);
    EXPECT_EQ(gCalls[0].bytes, ping);

    Inject(9, ping);  // no Player for the connection
    Pass();
    EXPECT_EQ(gCalls.size(), 1u);
    EXPECT_EQ(Count("Unknown packet:"), 2u);
}

TEST_F(DispatchTest, ResultsOutsideTheChunkDropTheRest) {
    Event(5, PKT_OPENED);
    Pass();
    const Bytes ping = Message(ClientOp::PING);
    const Bytes rotate = Message(ClientOp::KEYBOARD_ROTATE);
    for (int result : {0, -5, static_cast<int>(ping.size() + rotate.size() + 1), -1}) {
        SCOPED_TRACE(result);
        gCalls.clear();
        gResults["PING"] = result;
        Inject(5, ping + rotate);
        Inject(5, ping);
        Pass();
        ASSERT_EQ(gCalls.size(), 2u);  // the rest of the first chunk is gone, the next chunk is not
        EXPECT_EQ(gCalls[0].bytes, ping + rotate);
        EXPECT_EQ(gCalls[1].bytes, ping);
    }
    EXPECT_EQ(Count("the rest of the packet is dropped!"), 2u * 3u);  // both chunks; -1 drops silently
}

TEST_F(DispatchTest, AbsurdDeclaredLengthIsDropped) {
    Event(5, PKT_OPENED);
    Pass();
    const Bytes ping = Message(ClientOp::PING);
    Bytes bogus = Code(ClientOp::CHAT_MESSAGE) + Bytes{'\xFF', '\xFF'} + Bytes(40, 'x');
    Inject(5, bogus);
    Pass();
    EXPECT_TRUE(gCalls.empty());
    EXPECT_EQ(Count("CHAT_MESSAGE declares more than 1024 bytes!"), 1u);
    EXPECT_TRUE(players_.FindPlayer(5)->heldBytes.empty());
    Inject(5, ping);
    Pass();
    ASSERT_EQ(gCalls.size(), 1u);
    EXPECT_EQ(gCalls[0].bytes, ping);
}

// Closing players as the login server sees it: an unannounced player and a connection without
// Player send nothing, a Dispatched player only the new count, an announced one its leave
// message (the id widened with its sign) and then the new count.
TEST_F(DispatchTest, ClosingTellsTheLoginServerAboutAnnouncedPlayersOnly) {
    ConnectLoginServer();
    icLink_.IncrementPlayerCount();
    icLink_.IncrementPlayerCount();
    for (int16_t id : {5, 6, 7}) Event(id, PKT_OPENED);
    Pass();
    Player* dispatched = players_.FindPlayer(6);
    dispatched->announced = 1;
    dispatched->loginPlayerId = 0x1234;
    dispatched->flags = PlayerFlags::Dispatched;
    Player* announced = players_.FindPlayer(7);
    announced->announced = 1;
    announced->loginPlayerId = 0xFFFE;

    for (int16_t id : {8, 5, 6, 7}) Event(id, PKT_CLOSED);
    Pass();
    EXPECT_TRUE(players_.Empty());
    const Bytes expected = Bytes{4, 2, 1, 0} + Bytes{6, 4, '\xFE', '\xFF', '\xFF', '\xFF'} + Bytes{4, 2, 0, 0};
    EXPECT_EQ(LoginReceives(expected.size()), expected);
    EXPECT_EQ(icLink_.PlayerCount(), 0);
}

}  // namespace
