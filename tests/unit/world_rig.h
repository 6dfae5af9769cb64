// Test rig of the world tests: the services an instance needs (core log captured in memory,
// opcode table with known codes, player map, zones, registry, item definitions) and, on
// request, a real GameServer on 127.0.0.1 with client sockets whose bytes the tests read;
// and the fixture of two players in one instance. Test thread only.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CapturedConsole.h"
#include "ChildProcess.h"
#include "LoopbackPeer.h"
#include "common/LogFile.h"
#include "common/PerfClock.h"
#include "common/Services.h"
#include "common/Settings.h"
#include "items/ItemDefManager.h"
#include "net/NetPacket.h"
#include "net/Server.h"
#include "platform/Socket.h"
#include "protocol/OpcodeTable.h"
#include "protocol/Opcodes.h"
#include "protocol/PopulateOpcodeTable.h"
#include "world/Character.h"
#include "world/DispatchClientPackets.h"
#include "world/Instance.h"
#include "world/InstanceRegistry.h"
#include "world/PlayerMap.h"
#include "world/Zones.h"

namespace zelk::test {

// Expected bytes, written field by field as the message tables list them.
class Wire {
public:
    Wire& U8(uint32_t v) {
        bytes_.push_back(static_cast<char>(v & 0xFF));
        return *this;
    }
    Wire& U16(uint32_t v) { return U8(v).U8(v >> 8); }
    Wire& U32(uint32_t v) { return U16(v).U16(v >> 16); }
    Wire& F32(float f) {
        uint32_t v;
        std::memcpy(&v, &f, 4);
        return U32(v);
    }
    Wire& Zeros(size_t n) {
        bytes_.append(n, '\0');
        return *this;
    }
    Wire& Text(const std::string& s) {
        bytes_ += s;
        return *this;
    }
    Wire& Code(size_t serverIndex);
    const std::string& str() const { return bytes_; }
    operator std::string() const { return bytes_; }

private:
    std::string bytes_;
};

inline std::string AsString(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

class WorldRig {
public:
    static constexpr auto kDeadline = std::chrono::seconds(10);

    // The code every server message gets in the rig: 0x0100 + its index.
    static uint16_t Code(size_t serverIndex) { return static_cast<uint16_t>(0x0100 + serverIndex); }
    // The code every client message gets in the rig: 0x0200 + its position.
    static constexpr uint16_t ClientCode(ClientOp::Position position) {
        return static_cast<uint16_t>(0x0200 + position);
    }

    WorldRig() {
        for (size_t i = 0; i < ServerOp::COUNT; ++i) opcodes.RegisterServer(Code(i), kServerOpcodeNames[i]);
        settings.maxPerInstance = 10;
        saved_ = Svc();
        Services& s = Svc();
        s.coreLog = &log;
        s.opcodes = &opcodes;
        s.settings = &settings;
        s.players = &players;
        s.zones = &zones;
        s.instances = &registry;
        s.itemDefs = &itemDefs;
        s.gameServer = nullptr;
        s.agentScripts = nullptr;
    }

    ~WorldRig() {
        registry.DestroyAll(&players);
        players.Clear();
        if (server != nullptr) server->Shutdown(true);
        server.reset();
        clients_.clear();
        Svc() = saved_;
    }

    std::string Console() { return console_.Text(); }
    size_t Count(const std::string& text) { return console_.Count(text); }

    // Every client message under its rig code, with the handler given for it (or none).
    void UseClientHandlers(const ClientHandlers& handlers) {
        for (size_t i = 0; i < ClientOp::COUNT; ++i) {
            const auto position = static_cast<ClientOp::Position>(i);
            opcodes.RegisterClient(ClientCode(position), kClientOpcodeNames[i], handlers[i]);
        }
    }

    // A listening GameServer on 127.0.0.1, published in Svc().
    void StartServer() {
        server = ListeningServer(log);
        Svc().gameServer = server.get();
    }

    // Connects one client and gives it an encrypted Player record.
    Player& Connect() {
        platform::Socket socket = ConnectLoopback(server->LocalPort());
        const int16_t id = WaitForOpened(*server);
        EXPECT_GE(id, 0) << "the server saw no new connection";
        clients_[id] = std::move(socket);
        Player& player = players.Insert(static_cast<uint16_t>(id));
        player.encrypted = 1;
        return player;
    }

    // The client socket of the player (to send from it or close it).
    platform::Socket& Client(const Player& player) { return clients_.at(static_cast<int16_t>(player.connectionId)); }

    // Runs passes of the server until size bytes reached the client of the player (or the deadline).
    std::string Read(const Player& player, size_t size) {
        return ReceiveWhile(Client(player), size, [&] { server->Update(); });
    }

    // Sends everything queued, then takes whatever the client of the player has received.
    std::string Drain(const Player& player) {
        EXPECT_TRUE(PumpUntil(*server, [&] { return server->SendQueueSize() == 0; }));
        return ReadAvailable(Client(player));
    }

    // One main-loop pass of the socket server and the client dispatch.
    void Pass() {
        server->Update();
        DispatchClientPackets();
    }
    // Passes until done holds or the deadline passes.
    bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = kDeadline) {
        return WaitUntil(
            [&] {
                Pass();
                return done();
            },
            timeout);
    }

    // The bytes arrive as one chunk from the player's connection and are dispatched.
    void Inject(const Player& player, const std::string& bytes) {
        NetPacket packet;
        packet.connectionId = static_cast<int16_t>(player.connectionId);
        std::vector<uint8_t> copy(bytes.begin(), bytes.end());
        packet.data = copy.data();
        packet.length = static_cast<int16_t>(copy.size());
        ASSERT_EQ(server->InjectReceived(packet), 0);
        Pass();  // an injected chunk counts as received from the next pass on
    }

    // Places a character of the player in the instance as entering the game does, in the world.
    Character& Enter(Instance& instance, Player& player, const char* name, bool inWorld = true) {
        auto created = std::make_unique<Character>(name, &player);
        Agent* agent = instance.AddAgent(std::move(created));
        EXPECT_NE(agent, nullptr);
        Character& character = *agent->character;
        character.inventoryIdPool = &instance.InventoryIdPool();
        character.itemIdPool = &instance.ItemIdPool();
        character.playerNumber = instance.PlayerNumberPool().Allocate();
        character.SetFlag(CharacterFlag::InWorld, inWorld);
        player.character = &character;
        player.instanceId = instance.InstanceId();
        return character;
    }

    // A "Starter" armour set of profession 1: piece i has item id A1 0i and name id 4E 0i.
    void LoadStarterSet() {
        const char* pieces[5] = {"StarterHead", "StarterChest", "StarterArms", "StarterLegs", "StarterFeet"};
        itemDefs.AddRow(ItemDefManager::Table::Mods, {"ArmorRating", "2A00"});
        for (int i = 0; i < 5; ++i) {
            const std::string n = std::to_string(i);
            itemDefs.AddRow(ItemDefManager::Table::ItemIds, {"Id" + n, "1", "A10" + n});
            itemDefs.AddRow(ItemDefManager::Table::NameIds, {"Name" + n, "4E0" + n});
            DefRow row = {std::string(pieces[i]), "Id" + n, "1", "0000", "07", "112233"};
            for (int a = 0; a < 15; ++a) {
                char hex[3];
                std::snprintf(hex, sizeof(hex), "%02X", 0x20 + a);
                row.push_back(std::string(hex));
            }
            row.push_back("1");
            row.push_back("Name" + n);
            row.push_back("0010,ArmorRating,");
            itemDefs.AddRow(ItemDefManager::Table::Templates, row);
        }
        itemDefs.AddRow(ItemDefManager::Table::ArmorSets,
                        {"Starter", "1", pieces[0], pieces[1], pieces[2], pieces[3], pieces[4], ""});
        itemDefs.CreateIndexes();
        itemDefs.Compress();
    }

    LogFile log;

private:
    CapturedConsole console_{log};  // the working directory and core.txt, before anything logs

public:
    OpcodeTable opcodes;
    Settings settings;
    PlayerMap players;
    ZoneTable zones;
    InstanceRegistry registry;
    ItemDefManager itemDefs{&log};
    std::unique_ptr<Server> server;

private:
    Services saved_;
    std::map<int16_t, platform::Socket> clients_;
};

// Two players whose characters are in the world of one instance of zone 1 on a running
// GameServer: Alice (pa_, a_) and Bob (pb_, b_).
class TwoPlayerWorld : public ::testing::Test {
protected:
    void SetUp() override {
        rig_.StartServer();
        instance_ = rig_.registry.FindInstance(rig_.registry.PlaceInZone(1));
        pa_ = &rig_.Connect();
        pb_ = &rig_.Connect();
        a_ = &rig_.Enter(*instance_, *pa_, "Alice");
        b_ = &rig_.Enter(*instance_, *pb_, "Bob");
    }

    WorldRig rig_;
    Instance* instance_ = nullptr;
    Player* pa_ = nullptr;
    Player* pb_ = nullptr;
    Character* a_ = nullptr;
    Character* b_ = nullptr;
};

inline Wire& Wire::Code(size_t serverIndex) {
    return U16(WorldRig::Code(serverIndex));
}

}  // namespace zelk::test
