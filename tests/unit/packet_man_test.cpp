// The canned packet store: the loading rules (skipped names, disabled and empty files,
// subdirectories, broken entries), lookups by name and directory, and piece iteration.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TempDir.h"
#include "common/LogFile.h"
#include "protocol/PacketMan.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using test::ScopedCwd;
using test::TempDir;
using test::WriteFile;

class PacketManTest : public ::testing::Test {
protected:
    // The working directory moves into the temporary directory, so "core.txt" and "Data/Packets"
    // resolve there; the console is an open_memstream stream whose buffer_ and size_ are updated
    // on each flush.
    void SetUp() override {
        cwd_ = std::make_unique<ScopedCwd>(dir_.Path());
        console_ = open_memstream(&buffer_, &size_);
        log_.SetConsole(console_);
        log_.Open("core.txt", 15);
        log_.SetStandardStyles();
        fs::create_directories("Data/Packets");
    }
    // The log stops writing before its console stream closes, the buffer is freed only after
    // fclose as open_memstream requires, and the working directory is restored before dir_ is
    // destroyed.
    void TearDown() override {
        log_.Close();
        std::fclose(console_);
        std::free(buffer_);
        cwd_.reset();
    }
    std::string Console() {
        std::fflush(console_);
        return std::string(buffer_, size_);
    }

    LogFile log_;
    // Declared after log_, so log_ is constructed first and the pointer handed to PacketMan refers
    // to a built object.
    PacketMan packets_{&log_};

private:
    TempDir dir_;
    std::unique_ptr<ScopedCwd> cwd_;
    FILE* console_ = nullptr;
    char* buffer_ = nullptr;
    size_t size_ = 0;
};

std::string Bytes(const uint8_t* data, size_t n) {
    return data == nullptr ? std::string("<null>") : std::string(reinterpret_cast<const char*>(data), n);
}

// The whole stored packet, or "<null>".
std::string Found(PacketMan& packets, const std::string& name) {
    uint32_t size = 0;
    const uint8_t* data = packets.Find(name, size);
    return Bytes(data, size);
}

// Expected load: names starting with "." or "#" and the "#Off" directory are skipped, a file whose
// text starts with "#" is left out without a console line, and an empty file is skipped with a
// message, leaving A, CharacterCreation/A and Data1.
TEST_F(PacketManTest, LoadsTheTreeWithItsSkipRulesAndTellsSameNamesApartByDirectory) {
    WriteFile("Data/Packets/A", "top");
    WriteFile("Data/Packets/.hidden", "x");
    WriteFile("Data/Packets/#named", "x");
    WriteFile("Data/Packets/Disabled", "#not sent");
    WriteFile("Data/Packets/Empty", "");
    fs::create_directories("Data/Packets/CharacterCreation");
    WriteFile("Data/Packets/CharacterCreation/A", "nested");
    WriteFile("Data/Packets/CharacterCreation/Data1", "d1");
    fs::create_directories("Data/Packets/#Off");
    WriteFile("Data/Packets/#Off/B", "x");

    packets_.SetDirectory("Data/Packets/");
    ASSERT_EQ(packets_.Load("Data/Packets/"), 0);
    ASSERT_EQ(packets_.Count(), 3u);
    for (const CannedPacket& p : packets_.Packets()) {
        // The two files named A are told apart by size: "nested" is six bytes, "top" three.
        EXPECT_EQ(p.directory,
                  p.name == "Data1" || p.data.size() == 6 ? "Data/Packets/CharacterCreation/" : "Data/Packets/")
            << p.name;
        EXPECT_EQ(p.size, p.data.size());
    }
    const std::string console = Console();
    EXPECT_NE(console.find("Loaded: A Size: 3 bytes"), std::string::npos);
    EXPECT_NE(console.find("Loaded: Data1 Size: 2 bytes"), std::string::npos);
    EXPECT_NE(console.find("Skipped empty packet file: Empty"), std::string::npos);
    EXPECT_EQ(console.find("Disabled"), std::string::npos);

    EXPECT_EQ(Found(packets_, "A"), "top");
    // Find matches both the name and the current directory, so the same name yields the file of
    // whichever directory is set.
    packets_.SetDirectory("Data/Packets/CharacterCreation/");
    EXPECT_EQ(Found(packets_, "A"), "nested");
    EXPECT_EQ(Found(packets_, "Data1"), "d1");

    // The right name in another directory is not found, but the name is still logged.
    packets_.SetDirectory("Data/Packets/");
    // The console length is taken first so that only what this failed lookup printed is searched.
    const size_t before = Console().size();
    EXPECT_EQ(Found(packets_, "Data1"), "<null>");
    EXPECT_NE(Console().substr(before).find("Data1"), std::string::npos);
    EXPECT_EQ(Found(packets_, "Empty"), "<null>");
    EXPECT_EQ(Found(packets_, "Disabled"), "<null>");

    packets_.Clear();
    EXPECT_EQ(packets_.Count(), 0u);
}

TEST_F(PacketManTest, PiecesOfSixThousandBytesAreTwoFullChunksAndTheRestThenTheIterationRestarts) {
    std::string data(6000, '\0');
    // Byte i holds i*7 cut to a char, so a piece taken from a wrong offset would not match the
    // joined data.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
    WriteFile("Data/Packets/Big", data);
    packets_.SetDirectory("Data/Packets/");
    ASSERT_EQ(packets_.Load("Data/Packets/"), 0);

    std::string joined;
    std::vector<int> lengths;
    int16_t length = -1;
    // At most ten calls, so a sequence that never ends cannot hang the test; 6000 bytes at 2920
    // per piece give 2920, 2920 and 6000 - 5840 = 160, and the fourth call returns null.
    for (int k = 0; k < 10; ++k) {
        const uint8_t* piece = packets_.NextPiece("Big", length, 2920);
        if (piece == nullptr) break;
        lengths.push_back(length);
        joined += Bytes(piece, static_cast<size_t>(length));
    }
    EXPECT_EQ(lengths, (std::vector<int>{2920, 2920, 160}));
    EXPECT_EQ(length, 0);  // the closing call reports nothing left
    EXPECT_EQ(joined, data);

    // After the closing call the next call starts again from the first byte.
    const uint8_t* again = packets_.NextPiece("Big", length, 2920);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(length, 2920);
    EXPECT_EQ(Bytes(again, 2920), data.substr(0, 2920));

    EXPECT_EQ(packets_.NextPiece("Missing", length, 2920), nullptr);
    packets_.SetDirectory("Data/");
    // The stored file is not found once the current directory is another one.
    EXPECT_EQ(packets_.NextPiece("Big", length, 2920), nullptr);
}

TEST_F(PacketManTest, BrokenTreesFailTheLoad) {
    struct Case {
        const char* what;
        std::function<void()> make;
        int loadPackets;
        const char* message;
    };
    // Each case rebuilds the tree with one good file and then breaks it; LoadPackets gives -1 for
    // a missing directory and -2 for an entry it cannot load, while Load reports -1 for both.
    const std::vector<Case> cases = {
        {"missing directory", [] { fs::remove_all("Data/Packets"); }, -1, "Directory for packets does not exist!"},
        {"entry neither file nor directory", [] { fs::create_symlink("nowhere", "Data/Packets/Dangling"); }, -2,
         "Failed to load file: Dangling"},
        {"directory that contains itself", [] { fs::create_directory_symlink(".", "Data/Packets/Loop"); }, -2,
         "Failed to load file: Loop"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all("Data");
        fs::create_directories("Data/Packets");
        WriteFile("Data/Packets/Fine", "ok");
        c.make();
        // A fresh PacketMan per case, so nothing loaded by an earlier case carries over.
        PacketMan packets(&log_);
        const size_t before = Console().size();
        EXPECT_EQ(packets.LoadPackets("Data/Packets/"), c.loadPackets);
        EXPECT_EQ(packets.Load("Data/Packets/"), -1);
        const std::string said = Console().substr(before);
        EXPECT_NE(said.find(c.message), std::string::npos) << said;
        EXPECT_NE(said.find("Failed to load packets!"), std::string::npos);
    }
}

}  // namespace
}  // namespace zelk
