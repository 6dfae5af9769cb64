// Test rig of the world tests: the services an instance needs (core log captured in memory,
// opcode table with known codes, player map, zones, registry, item definitions) and, on
// request, a real GameServer on 127.0.0.1 with client sockets whose bytes the tests read.
// Test thread only.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "ChildProcess.h"
#include "TempDir.h"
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
#include "world/Character.h"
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

    WorldRig() {
        PerfClock::Init();
        std::filesystem::create_directories(dir_.Path() / "System");
        cwd_ = std::make_unique<ScopedCwd>(dir_.Path());
        console_ = open_memstream(&consoleBuffer_, &consoleSize_);
        log.SetConsole(console_);
        log.Open("core.txt", 15);
        log.SetStandardStyles();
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
        log.Close();
        log.SetConsole(stdout);
        std::fclose(console_);
        std::free(consoleBuffer_);
        cwd_.reset();
    }

    std::string Console() {
        std::fflush(console_);
        return std::string(consoleBuffer_, consoleSize_);
    }
    size_t Count(const std::string& text) {
        const std::string all = Console();
        size_t n = 0;
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
        return n;
    }

    // A listening GameServer on 127.0.0.1, published in Svc().
    void StartServer() {
        server = std::make_unique<Server>();
        const uint8_t loopback[4] = {127, 0, 0, 1};
        ASSERT_EQ(server->Init(0, "Game Server", loopback, false, &log), 0);
        server->Configure(ServerSettings{10, true});
        server->Update();
        Svc().gameServer = server.get();
    }

    // Connects one client and gives it an encrypted Player record.
    Player& Connect() {
        platform::Socket socket = platform::Socket::CreateTcp();
        EXPECT_TRUE(socket.Connect(platform::Ipv4Address{127, 0, 0, 1}, server->LocalPort()));
        int16_t id = -1;
        EXPECT_TRUE(WaitUntil(
            [&] {
                server->Update();
                NetPacket event;
                while (server->NextReceived(event) == 0) {
                    if (event.length == PKT_OPENED) id = event.connectionId;
                    FreePacketData(event);
                }
                return id > 0;
            },
            kDeadline));
        clients_[id] = std::move(socket);
        Player& player = players.Insert(static_cast<uint16_t>(id));
        player.encrypted = 1;
        return player;
    }

    // The client socket of the player (to send from it or close it).
    platform::Socket& Client(const Player& player) { return clients_.at(static_cast<int16_t>(player.connectionId)); }

    // Runs passes until size bytes reached the client of the player (or the deadline).
    std::string Read(const Player& player, size_t size) {
        platform::Socket& socket = clients_.at(static_cast<int16_t>(player.connectionId));
        std::string got;
        WaitUntil(
            [&] {
                server->Update();
                for (int k = 0; k < 100 && got.size() < size && socket.Poll().readable; ++k) {
                    uint8_t buffer[8192];
                    const long n = socket.Receive(buffer, std::min(sizeof(buffer), size - got.size()));
                    if (n <= 0) return true;
                    got.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(n));
                }
                return got.size() >= size;
            },
            kDeadline);
        return got;
    }

    // Sends everything queued, then takes whatever the client of the player has received.
    std::string Drain(const Player& player) {
        EXPECT_TRUE(WaitUntil(
            [&] {
                server->Update();
                return server->SendQueueSize() == 0;
            },
            kDeadline));
        platform::Socket& socket = clients_.at(static_cast<int16_t>(player.connectionId));
        std::string got;
        for (int k = 0; k < 1000 && socket.Poll().readable; ++k) {
            uint8_t buffer[8192];
            const long n = socket.Receive(buffer, sizeof(buffer));
            if (n <= 0) break;
            got.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(n));
        }
        return got;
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
    OpcodeTable opcodes;
    Settings settings;
    PlayerMap players;
    ZoneTable zones;
    InstanceRegistry registry;
    ItemDefManager itemDefs{&log};
    std::unique_ptr<Server> server;

private:
    TempDir dir_;
    std::unique_ptr<ScopedCwd> cwd_;
    FILE* console_ = nullptr;
    char* consoleBuffer_ = nullptr;
    size_t consoleSize_ = 0;
    Services saved_;
    std::map<int16_t, platform::Socket> clients_;
};

inline Wire& Wire::Code(size_t serverIndex) {
    return U16(WorldRig::Code(serverIndex));
}

}  // namespace zelk::test
