// The opcode table: loading Data/GameHeaders.ini (the shipped one and crafted ones), the code
// byte order, first-registered-wins, handler binding and the opcodes.txt listing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "TempDir.h"
#include "common/ConfigLoader.h"
#include "common/LogFile.h"
#include "protocol/FieldReaders.h"
#include "protocol/OpcodeTable.h"
#include "protocol/Opcodes.h"
#include "protocol/PopulateOpcodeTable.h"

using namespace zelk;
using zelk::test::ReadFile;
using zelk::test::TempDir;
using zelk::test::WriteFile;

namespace {

// Two handlers with different bodies and return values, so their addresses stay distinct and a
// test can compare an entry's handler against either one.
int HandlerA(NetPacket&, Player*) {
    return 1;
}
int HandlerB(NetPacket&, Player*) {
    return 2;
}

// The 74 distinct keys of the header file, client names first.
std::vector<std::string> DistinctNames() {
    // Client names keep their order, and a server name is appended only when the client list lacks
    // it, so a name used in both directions, such as PING, appears once. The shipped-file test
    // expects 19 client and 59 server codes against 74 keys, which leaves four names shared.
    std::vector<std::string> names(kClientOpcodeNames.begin(), kClientOpcodeNames.end());
    for (const char* name : kServerOpcodeNames) {
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
    return names;
}

// The listing that a table of these names must produce (shared codes aside).
std::string ExpectedListing(const std::vector<std::string>& client, const std::vector<std::string>& server) {
    // Each half numbers its names from 1 in position order: client {"A","B"} with server {"C"}
    // gives "FROM CLIENT!\n\n1=A\n2=B\n\n\nFROM SERVER!\n\n1=C\n".
    std::ostringstream out;
    out << "FROM CLIENT!\n\n";
    for (size_t i = 0; i < client.size(); ++i) out << i + 1 << '=' << client[i] << '\n';
    out << "\n\nFROM SERVER!\n\n";
    for (size_t i = 0; i < server.size(); ++i) out << i + 1 << '=' << server[i] << '\n';
    return out.str();
}

class OpcodeTableTest : public ::testing::Test {
protected:
    // header_ is taken after Open and SetStandardStyles have written to the file, so LogText
    // returns only what the test itself caused to be logged.
    OpcodeTableTest() {
        log.SetConsole(nullptr);
        log.Open(LogPath().c_str(), 15);
        log.SetStandardStyles();
        header_ = ReadFile(LogPath()).size();
    }
    // The destructor body runs before any member is destroyed, so the log is closed while dir
    // still exists.
    ~OpcodeTableTest() override { log.Close(); }

    std::string LogPath() const { return dir / "log.txt"; }
    std::string LogText() const { return ReadFile(LogPath()).substr(header_); }
    std::string Listing() const { return dir / "opcodes.txt"; }

    // A header file with a distinct code for every key, changed by overrides: a value replaces
    // the code, an empty value drops the key.
    std::string Headers(const std::map<std::string, std::string>& overrides = {}) {
        // Codes count up from 0x1101 in DistinctNames order, written as four uppercase hex digits:
        // the first name gets 1101, the second 1102. An override replaces that text as given, so
        // it can be longer or carry a 0x prefix, and an empty one writes no line for the key.
        std::string content = "# test headers\n";
        int code = 0x1101;
        for (const std::string& name : DistinctNames()) {
            char text[8];
            std::snprintf(text, sizeof text, "%04X", code++);
            std::string value = text;
            auto it = overrides.find(name);
            if (it != overrides.end()) value = it->second;
            if (!value.empty()) content += name + "=" + value + "\n";
        }
        WriteFile(dir / "GameHeaders.ini", content);
        return dir / "GameHeaders.ini";
    }
    // A value-initialized ClientHandlers leaves every client position without a handler.
    bool Populate(const std::string& headers, const ClientHandlers& handlers = ClientHandlers{}) {
        return PopulateOpcodeTable(table, log, handlers, headers.c_str(), Listing().c_str());
    }

    TempDir dir;
    LogFile log;
    OpcodeTable table;

private:
    size_t header_ = 0;
};

TEST_F(OpcodeTableTest, ShippedHeaderFileLoadsWithDistinctCodes) {
    const std::string shipped = std::string(ZELK_SOURCE_DIR) + "/runtime/Data/GameHeaders.ini";
    ASSERT_TRUE(Populate(shipped));
    EXPECT_EQ(19u, table.ClientCodes().size());
    EXPECT_EQ(59u, table.ServerCodes().size());
    EXPECT_EQ(ExpectedListing({kClientOpcodeNames.begin(), kClientOpcodeNames.end()},
                              {kServerOpcodeNames.begin(), kServerOpcodeNames.end()}),
              ReadFile(Listing()));
    const std::string text = LogText();
    EXPECT_NE(std::string::npos, text.find("Loading Packet Headers...\n"));
    EXPECT_NE(std::string::npos, text.find("[OK] in "));

    // Exactly the 74 keys, and no code shared by two names or equal to the fixed code 45.
    ConfigLoader file;
    // The file is read again with ConfigLoader, apart from the table, so the key count and the
    // code checks see exactly what the file holds.
    ASSERT_EQ(0, file.Load(shipped.c_str(), log));
    EXPECT_EQ(74u, file.Entries().size());
    std::map<uint16_t, std::string> owner;
    for (const std::string& name : DistinctNames()) {
        uint16_t code = 0;
        ASSERT_EQ(0, file.GetHex16(name.c_str(), code)) << name;
        // emplace fails when the code already has an owner, and owner[code] then names that
        // earlier key in the message.
        EXPECT_TRUE(owner.emplace(code, name).second) << name << " shares its code with " << owner[code];
        // The fixed code 45 is checked under both readings, decimal (0x2D) and hexadecimal (0x45),
        // each in both byte orders.
        for (uint16_t fixed : {0x002D, 0x2D00, 0x0045, 0x4500}) EXPECT_NE(fixed, code) << name;
    }
    // The names of both halves carry one code in both directions.
    EXPECT_EQ(table.ClientCodes()[ClientOp::PING], table.ServerCodes()[ServerOp::PING]);
    EXPECT_EQ(table.ClientCodes()[ClientOp::INSTANCE_LOAD_REQUEST_SPAWN_POINT],
              table.ServerCodes()[ServerOp::INSTANCE_LOAD_REQUEST_SPAWN_POINT]);
    // The spawn-point packet always carries 0x01 as its second byte, so its code does too.
    EXPECT_EQ(0x01, table.ServerCodes()[ServerOp::INSTANCE_LOAD_SPAWN_POINT] >> 8);
}

TEST_F(OpcodeTableTest, CodesMatchTheWireBytesAsWritten) {
    // Written 0A1B: the message starts with 0x0A 0x1B. A 0x prefix and extra leading digits
    // leave only the low 16 bits of the number.
    ASSERT_TRUE(Populate(Headers({{"VERIFY_CLIENT", "0A1B"}, {"CLIENT_SEED", "0x0A1C"}, {"PING", "12340A1D"}})));
    // ReadU16 reads little-endian, so the bytes 0x0A 0x1B give 0x1B0A; finding the entry by that
    // value shows that text written 0A1B matches wire bytes in the order written. For 12340A1D
    // only 0A1D is kept.
    const uint8_t wire[3][2] = {{0x0A, 0x1B}, {0x0A, 0x1C}, {0x0A, 0x1D}};
    const char* names[3] = {"VERIFY_CLIENT", "CLIENT_SEED", "PING"};
    for (int i = 0; i < 3; ++i) {
        const OpcodeEntry* entry = table.FindClient(ReadU16(wire[i]));
        ASSERT_NE(nullptr, entry) << names[i];
        EXPECT_EQ(names[i], entry->name);
    }
    uint16_t code = 0;
    ASSERT_TRUE(table.ServerCode(ServerOp::PING, code));
    EXPECT_EQ(ReadU16(wire[2]), code);
    EXPECT_FALSE(table.ServerCode(ServerOp::COUNT, code));
}

TEST_F(OpcodeTableTest, FirstRegisteredNameKeepsASharedCode) {
    ClientHandlers handlers{};
    handlers[ClientOp::VERIFY_CLIENT] = HandlerA;
    handlers[ClientOp::CLIENT_SEED] = HandlerB;
    handlers[ClientOp::LOGOUT] = HandlerB;
    // Both codes are 0707, whose two bytes are equal, so the lookup below does not depend on byte
    // order.
    ASSERT_TRUE(Populate(Headers({{"VERIFY_CLIENT", "0707"}, {"CLIENT_SEED", "0707"}}), handlers));
    const OpcodeEntry* entry = table.FindClient(0x0707);
    ASSERT_NE(nullptr, entry);
    EXPECT_EQ("VERIFY_CLIENT", entry->name);
    EXPECT_EQ(&HandlerA, entry->handler);
    EXPECT_EQ(0x0707, table.ClientCodes()[1]);  // the list keeps the duplicate
    // The listing gives the kept name at both positions that share 0707.
    EXPECT_EQ(0u, ReadFile(Listing()).find(
                      "FROM CLIENT!\n\n1=VERIFY_CLIENT\n2=VERIFY_CLIENT\n3=CHARCREATE_ACKNOWLEDGEMENT\n"));

    const OpcodeEntry* logout = table.FindClient(table.ClientCodes()[ClientOp::LOGOUT]);
    ASSERT_NE(nullptr, logout);
    EXPECT_EQ(&HandlerB, logout->handler);
    const OpcodeEntry* ping = table.FindClient(table.ClientCodes()[ClientOp::PING]);
    ASSERT_NE(nullptr, ping);
    // PING is registered but has no handler because the handlers array left it null; the server
    // entry for PING_REPLY has none either.
    EXPECT_EQ(nullptr, ping->handler);
    EXPECT_EQ(nullptr, table.FindServer(table.ServerCodes()[ServerOp::PING_REPLY])->handler);
}

TEST_F(OpcodeTableTest, MissingNamesAreAllReportedAndFailTheLoad) {
    ASSERT_FALSE(Populate(Headers({{"PING", ""}, {"DISPATCH", ""}})));
    const std::string text = LogText();
    const size_t ping = text.find("No Tag Exists with the name: \"ping\"");
    const size_t dispatch = text.find("No Tag Exists with the name: \"dispatch\"");
    const size_t fail = text.find("[FAIL] in ");
    const size_t corrupt = text.find(
        "[!]  Packet headers file is corrupt! [File: .\\src\\LoadPacketHeaders, "
        "Function: PopulateOpcodeTable(), Line: ");
    ASSERT_NE(std::string::npos, ping);
    ASSERT_NE(std::string::npos, dispatch);
    ASSERT_NE(std::string::npos, corrupt);
    // Each missing key is logged in lowercase, PING before DISPATCH, and both come before the
    // [FAIL] line and the corrupt-file message, so every missing name is reported before the load
    // gives up.
    EXPECT_LT(ping, dispatch);
    EXPECT_LT(dispatch, fail);
    EXPECT_LT(fail, corrupt);
    // Every position is still registered and listed.
    EXPECT_EQ(59u, table.ServerCodes().size());
    EXPECT_NE(std::string::npos, ReadFile(Listing()).find("13=PING\n"));
    EXPECT_NE(std::string::npos, ReadFile(Listing()).find("51=DISPATCH\n"));
}

TEST_F(OpcodeTableTest, UnreadableFileFailsWithoutListing) {
    const std::string absent = dir / "absent.ini";
    ASSERT_FALSE(Populate(absent));
    // Reading fails before any name is registered, so neither a listing file nor any client code
    // exists afterwards.
    EXPECT_FALSE(std::filesystem::exists(Listing()));
    const std::string text = LogText();
    EXPECT_NE(std::string::npos, text.find("Failed to load config file: " + absent));
    EXPECT_NE(std::string::npos, text.find("Packet headers file is corrupt!"));
    EXPECT_TRUE(table.ClientCodes().empty());
}

}  // namespace
