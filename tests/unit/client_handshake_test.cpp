// The stream cipher routine and the client handshake: a game client on 127.0.0.1 sends
// CLIENT_SEED and VERIFY_CLIENT through the real dispatch; the test reads SERVER_SEED on the
// client socket and the verification message on a listening login side.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CapturedConsole.h"
#include "ChildProcess.h"
#include "LoopbackPeer.h"
#include "common/LogFile.h"
#include "common/Services.h"
#include "login/ICLink.h"
#include "net/Server.h"
#include "net/StreamCipher.h"
#include "platform/Socket.h"
#include "protocol/OpcodeTable.h"
#include "protocol/PopulateOpcodeTable.h"
#include "world/ClientHandshake.h"
#include "world/DispatchClientPackets.h"
#include "world/Player.h"
#include "world/PlayerMap.h"

using namespace zelk;
using platform::Socket;
using zelk::test::WaitUntil;

namespace {

using Bytes = std::string;

TEST(StreamCipherTest, KeystreamRestartsWithEveryCall) {
    CipherState state;
    state.s[1] = 3;
    state.s[6] = 0x5A;
    state.i = 200;  // left over from an earlier call: every call starts from 0
    state.j = 17;
    uint8_t bytes[3] = {0x00, 0x00, 0xFF};
    EXPECT_EQ(StreamCipher(bytes, bytes, 3, &state), 0);
    // i = 1: S[2 * 3] = 0x5A. i = 2 and 3: S[0] = 0.
    EXPECT_EQ(bytes[0], 0x5A);
    EXPECT_EQ(bytes[1], 0x00);
    EXPECT_EQ(bytes[2], 0xFF);
    uint8_t again[1] = {0x0F};
    StreamCipher(again, again, 1, &state);
    EXPECT_EQ(again[0], 0x0F ^ 0x5A);
    EXPECT_EQ(state.s[1], 3);  // the table is never changed
    EXPECT_EQ(state.s[6], 0x5A);
}

TEST(StreamCipherTest, ZeroStatePassesBytesAndTwiceRestores) {
    std::vector<uint8_t> plain(600);
    for (size_t k = 0; k < plain.size(); ++k) plain[k] = static_cast<uint8_t>(k * 31 + 7);
    CipherState zero;
    std::vector<uint8_t> out(plain.size());
    StreamCipher(plain.data(), out.data(), static_cast<int32_t>(plain.size()), &zero);
    EXPECT_EQ(out, plain);

    // Past 256 bytes i wraps; XOR with the same keystream twice gives the input back.
    CipherState keyed;
    for (int k = 0; k < 256; ++k) keyed.s[k] = static_cast<uint8_t>(k * 73 + 11);
    StreamCipher(plain.data(), out.data(), static_cast<int32_t>(plain.size()), &keyed);
    EXPECT_NE(out, plain);
    EXPECT_EQ(out[256], out[0] ^ plain[256] ^ plain[0]);  // the keystream repeats every 256 bytes
    StreamCipher(out.data(), out.data(), static_cast<int32_t>(out.size()), &keyed);
    EXPECT_EQ(out, plain);
}

class ClientHandshakeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ClientHandlers handlers{};
        AddHandshakeHandlers(handlers);
        const std::string headers = std::string(ZELK_SOURCE_DIR) + "/runtime/Data/GameHeaders.ini";
        ASSERT_TRUE(PopulateOpcodeTable(opcodes_, log_, handlers, headers.c_str(), "opcodes.txt"));

        gameServer_ = test::ListeningServer(log_);
        gameServer_->SetCipherCallback(&StreamCipher);
        ASSERT_TRUE(test::LinkToServer(log_, loginSide_, icClient_));

        Services& svc = Svc();
        svc = Services{};
        svc.coreLog = &log_;
        svc.opcodes = &opcodes_;
        svc.gameServer = gameServer_.get();
        svc.icClient = icClient_.get();
        svc.players = &players_;
        svc.icLink = &icLink_;
    }

    void TearDown() override {
        Svc() = Services{};
        for (std::unique_ptr<Server>* server : {&gameServer_, &icClient_, &loginSide_}) {
            if (*server) (*server)->Shutdown(true);
            server->reset();
        }
    }

    Bytes Code(uint16_t code) { return Bytes{static_cast<char>(code & 0xFF), static_cast<char>(code >> 8)}; }
    Bytes ClientCode(ClientOp::Position position) { return Code(opcodes_.ClientCodes()[position]); }

    // One main-loop pass of the game server: receive, dispatch, send.
    void Pass() {
        gameServer_->Update();
        DispatchClientPackets();
    }
    // Passes until done holds.
    bool Pump(const std::function<bool()>& done) {
        return WaitUntil(
            [&] {
                Pass();
                return done();
            },
            test::kLoopbackDeadline);
    }
    // Bytes reaching the client socket while the game server runs, until size have come.
    Bytes ClientReceives(Socket& client, size_t size) {
        return test::ReceiveWhile(client, size, [&] { Pass(); });
    }
    // Bytes reaching the login side from ICClient, until size have come.
    Bytes LoginReceives(size_t size) { return test::ReceivedByServer(*icClient_, *loginSide_, size); }

    LogFile log_;
    test::CapturedConsole console_{log_};
    OpcodeTable opcodes_;
    PlayerMap players_;
    ICLink icLink_;
    std::unique_ptr<Server> gameServer_;
    std::unique_ptr<Server> loginSide_;
    std::unique_ptr<Server> icClient_;
};

// The whole handshake over TCP, with VERIFY_CLIENT arriving in two pieces.
TEST_F(ClientHandshakeTest, SeedThenVerification) {
    Socket client = test::ConnectLoopback(gameServer_->LocalPort());
    ASSERT_TRUE(Pump([&] { return players_.Size() == 1; }));
    Player& player = players_.begin()->second;
    const auto id = static_cast<int16_t>(player.connectionId);

    Bytes seed = ClientCode(ClientOp::CLIENT_SEED);
    for (int k = 0; k < 64; ++k) seed += static_cast<char>(0x80 + k);
    ASSERT_TRUE(test::SendAll(client, seed));
    ASSERT_TRUE(Pump([&] { return player.encrypted == 1; }));
    EXPECT_NE(console_.Text().find("Encrypted connection established!"), std::string::npos);

    // SERVER_SEED: its code and 20 zero bytes, through the cipher with an all-zero table.
    uint16_t serverSeed = 0;
    ASSERT_TRUE(opcodes_.ServerCode(ServerOp::SERVER_SEED, serverSeed));
    EXPECT_EQ(ClientReceives(client, kServerSeedLength), Code(serverSeed) + Bytes(20, '\0'));
    ASSERT_NE(gameServer_->FindConnection(id), nullptr);
    EXPECT_TRUE(gameServer_->FindConnection(id)->cipherOn);

    Bytes verify = ClientCode(ClientOp::VERIFY_CLIENT) + Bytes(10, '\x11');
    verify += Bytes{'\x78', '\x56', '\x34', '\x12'} + Bytes(4, '\x22');  // offset 12
    verify += Bytes{'\x04', '\x03', '\x02', '\xF1'};                     // offset 20
    verify += Bytes(64 - verify.size(), '\x33');
    ASSERT_EQ(verify.size(), 64u);
    ASSERT_TRUE(test::SendAll(client, verify.substr(0, 16)));  // the first value is cut in two
    ASSERT_TRUE(Pump([&] { return player.heldBytes.size() == 16; }));
    EXPECT_EQ(player.verifyValue1, 0u);
    ASSERT_TRUE(test::SendAll(client, verify.substr(16)));
    ASSERT_TRUE(Pump([&] { return player.verifyValue2 != 0; }));
    EXPECT_EQ(player.verifyValue1, 0x12345678u);
    EXPECT_EQ(player.verifyValue2, 0xF1020304u);

    // Type 2, length 10, the two values and the game connection id, little-endian.
    const Bytes expected = Bytes{2, 10, '\x78', '\x56', '\x34', '\x12', '\x04', '\x03', '\x02', '\xF1'} +
                           Bytes{static_cast<char>(id & 0xFF), static_cast<char>((id >> 8) & 0xFF)};
    EXPECT_EQ(LoginReceives(expected.size()), expected);
    EXPECT_EQ(console_.Text().find("Unknown packet:"), std::string::npos);
}

TEST_F(ClientHandshakeTest, ShortVerificationIsNotRead) {
    // Exactly as many bytes as given, so that a read past them is caught.
    auto bytes = std::make_unique<uint8_t[]>(23);
    for (int k = 0; k < 23; ++k) bytes[k] = 0xAB;
    NetPacket packet;
    packet.connectionId = 5;
    packet.data = bytes.get();
    packet.length = 23;
    Player player(5);
    EXPECT_EQ(VerifyClientHandler(packet, &player), -1);
    EXPECT_EQ(player.verifyValue1, 0u);
    EXPECT_EQ(icClient_->SendQueueSize(), 0u);
}

}  // namespace
