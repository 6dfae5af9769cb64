// The log format: what reaches the file and the console for each kind of message.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>

#include "TempDir.h"
#include "common/LogFile.h"
#include "common/PerfClock.h"

using namespace zelk;
using zelk::test::ReadFile;
using zelk::test::TempDir;

namespace {

// A log on a temporary file whose console output is captured in memory.
class CapturedLog {
public:
    // The console is set before Open so that the header reaches both outputs, and 15 sets the
    // mask's low four bits; both headers are saved so the Body methods can strip them.
    CapturedLog() {
        console_ = open_memstream(&buffer_, &size_);
        log.SetConsole(console_);
        log.SetProgram("Test Program", "1.2");
        log.Open(FilePath().c_str(), 15);
        log.SetStandardStyles();
        headerFile_ = ReadFile(FilePath());
        headerConsole_ = Console();
    }
    // The log is closed while its console stream is still open; the memstream buffer stays valid
    // until fclose and is freed only after it.
    ~CapturedLog() {
        log.Close();
        fclose(console_);
        free(buffer_);
    }
    std::string FilePath() const { return dir_ / "log.txt"; }
    std::string Console() {
        // open_memstream updates buffer_ and size_ only on a flush, so every read flushes first.
        fflush(console_);
        return std::string(buffer_, size_);
    }
    // What was written after the header.
    std::string FileBody() { return ReadFile(FilePath()).substr(headerFile_.size()); }
    std::string ConsoleBody() { return Console().substr(headerConsole_.size()); }
    const std::string& Header() const { return headerFile_; }

    LogFile log;

private:
    TempDir dir_;
    char* buffer_ = nullptr;
    size_t size_ = 0;
    FILE* console_ = nullptr;
    std::string headerFile_;
    std::string headerConsole_;
};

// Matches the stamp that opens each file line: bracketed two-digit fields and a trailing space;
// console lines never carry it.
const std::string kStamp = R"(\[\d\d:\d\d \d\d/\d\d/\d\d\] )";

}  // namespace

TEST(LogFile, HeaderNamesFileProgramAndVersion) {
    CapturedLog c;
    const std::string& header = c.Header();
    // Six lines of art, then the three fields; no time stamps anywhere.
    size_t lines = 0;
    for (char ch : header) lines += ch == '\n';
    // Six lines of art plus the three fields make nine line feeds.
    EXPECT_EQ(lines, 9u);
    EXPECT_NE(header.find("File:            " + c.FilePath() + "\n"), std::string::npos);
    EXPECT_NE(header.find("Program:         Test Program\n"), std::string::npos);
    EXPECT_NE(header.find("Version:         1.2\n"), std::string::npos);
    // The header reaches the console unchanged and without stamps.
    EXPECT_EQ(header, c.Console());
}

TEST(LogFile, MessageStylesInFileAndConsole) {
    PerfClock::Init();
    CapturedLog c;
    c.log.Info("plain %d", 7);
    // This location and its "[Game Server]" tag stay in effect until the next SetLocation; Warning
    // and Error append them, Success does not, and the later three-argument call leaves no tag.
    c.log.SetLocation("..\\src\\NetServer", "Server::Listen", 42, "Game Server");
    c.log.Warning("Server is full!");
    c.log.Success("Success: Port: %d", 9112);
    c.log.SetLocation(".\\src\\Main", "main", 121);
    c.log.Error("CRASH!! Attempting to restart server!");
    c.log.Echo("echoed");

    EXPECT_EQ(c.ConsoleBody(),
              "plain 7\n"
              "[-]  Server is full! [Game Server] [File: ..\\src\\NetServer, Function: Server::Listen(), Line: 42)]\n"
              "[+]  Success: Port: 9112\n"
              "[!]  CRASH!! Attempting to restart server! [File: .\\src\\Main, Function: main(), Line: 121)]\n"
              "echoed\n");
    // The file holds the same lines, each preceded by a stamp.
    std::regex file("(" + kStamp + R"(plain 7\n)" + kStamp + R"(\[-\]  Server is full! \[Game Server\] \[File: [^\n]*\n)" +
                    kStamp + R"(\[\+\]  Success: Port: 9112\n)" + kStamp + R"(\[!\]  CRASH[^\n]*Line: 121\)\]\n)" +
                    kStamp + R"(echoed\n))");
    EXPECT_TRUE(std::regex_match(c.FileBody(), file)) << c.FileBody();
}

TEST(LogFile, LeadingLineFeedSkipsStampAndLocationButKeepsLineEnd) {
    CapturedLog c;
    // A leading line feed drops the stamp and location but the marker still comes first; a closing
    // line feed is added even when the text already ends in one, giving the blank line.
    c.log.Warning("\nodd");
    c.log.Info("\nUnknown packet:\n");
    EXPECT_EQ(c.FileBody(), "[-]  \nodd\n\nUnknown packet:\n\n");
    EXPECT_EQ(c.ConsoleBody(), c.FileBody());
}

TEST(LogFile, LocationBeforeAnySetLocationIsEmpty) {
    CapturedLog c;
    c.log.Error("x");
    EXPECT_EQ(c.ConsoleBody(), "[!]  x [File: , Function: (), Line: -1)]\n");
}

TEST(LogFile, MarkerIsNotRepeatedOnAnOpenLine) {
    CapturedLog c;
    // Without LineEnd the line stays open and the marker is written only at a line's start; an
    // empty write with LineEnd closes the line.
    const uint32_t noLineEnd = LogStyle::Category2 | LogStyle::MarkerWarning;
    c.log.Write("first ", noLineEnd);
    c.log.Write("second", noLineEnd);
    c.log.Write("", LogStyle::Category2 | LogStyle::MarkerWarning | LogStyle::LineEnd);
    c.log.Write("third", noLineEnd | LogStyle::LineEnd);
    EXPECT_EQ(c.ConsoleBody(), "[-]  first second\n[-]  third\n");
}

TEST(LogFile, SectionsAndIndentation) {
    CapturedLog c;
    c.log.Section("[Loading]");
    c.log.Info("inside");
    c.log.Section("[Connecting]");
    c.log.Info("again");
    // A section sets the indentation to three spaces, and a second section does not add to it.
    EXPECT_EQ(c.log.Indentation(), 3);
    EXPECT_EQ(c.ConsoleBody(), "\n[Loading]\n   inside\n\n[Connecting]\n   again\n");
    // The blank line of a section carries a time stamp in the file.
    std::regex file(kStamp + R"(\n)" + kStamp + R"(\[Loading\]\n)" + kStamp + R"(   inside\n[\s\S]*)");
    EXPECT_TRUE(std::regex_match(c.FileBody(), file)) << c.FileBody();
}

TEST(LogFile, StepsReportElapsedSecondsNewestFirst) {
    PerfClock::Init();
    CapturedLog c;
    c.log.Section("[S]");
    // Steps stack: Ok closes "inner", then Fail closes "outer"; step lines are indented within the
    // section, the results are not, and each result is followed by a blank line.
    c.log.Begin("outer");
    c.log.Begin("inner");
    c.log.Ok();
    c.log.Fail();
    std::regex console(R"(\n\[S\]\n   outer\n   inner\n\[OK\] in \d+\.\d{6} seconds\.\n\n\[FAIL\] in \d+\.\d{6} seconds\.\n\n)");
    EXPECT_TRUE(std::regex_match(c.ConsoleBody(), console)) << c.ConsoleBody();
}

TEST(LogFile, OkAndFailWithoutOpenStepReportZeroSeconds) {
    CapturedLog c;
    c.log.Ok();
    c.log.Fail();
    // With no open step the elapsed time is zero, so this works without PerfClock::Init.
    EXPECT_EQ(c.ConsoleBody(), "[OK] in 0.000000 seconds.\n\n[FAIL] in 0.000000 seconds.\n\n");
}

TEST(LogFile, DumpOfTwentyBytes) {
    CapturedLog c;
    uint8_t data[20];
    const uint8_t bytes[20] = {0x41, 0x42, 0x20, 0x7F, 0xA0, 0xA1, 0xAD, 0xFE, 0xFF, 0x00,
                               0x7E, 0x21, 0x30, 0x31, 0x32, 0x33, 0x61, 0x62, 0x0A, 0xC8};
    std::copy(bytes, bytes + 20, data);
    // The first two bytes appear as Dest, then 16 bytes per line, a bar and the text; here 0x20,
    // 0x7F, 0xA0, 0xAD, 0xFF, 0x00 and 0x0A print as dots while 0xA1, 0xFE and 0xC8 print as
    // themselves, and the short last line is not padded.
    c.log.DumpPacket(data, 20);
    std::string expected =
        "\nUnknown packet:\n\n"
        "Dest: 41 42  Size: 20\n"
        "Dump: \n"
        "41 42 20 7F A0 A1 AD FE FF 00 7E 21 30 31 32 33 |AB...\xA1.\xFE..~!0123\n"
        "61 62 0A C8 |ab.\xC8\n"
        "\n";
    EXPECT_EQ(c.ConsoleBody(), expected);
    // The file has the same text; only the lines of Info carry stamps.
    EXPECT_NE(c.FileBody().find("41 42 20 7F A0 A1 AD FE FF 00 7E 21 30 31 32 33 |AB...\xA1.\xFE..~!0123\n"
                                "61 62 0A C8 |ab.\xC8\n\n"),
              std::string::npos);
}

TEST(LogFile, LevelMaskFiltersCategories) {
    TempDir dir;
    char* buf = nullptr;
    size_t size = 0;
    FILE* console = open_memstream(&buf, &size);
    {
        LogFile log;
        log.SetConsole(console);
        log.Open((dir / "a.txt").c_str(), 1);  // info only, plus always-written styles
        log.SetStandardStyles();
        // The comma operator flushes first, so size then covers the header alone.
        size_t afterHeader = (fflush(console), size);
        log.Info("kept");
        log.Warning("dropped");
        // Echo is written whatever the mask.
        log.Echo("always");
        fflush(console);
        EXPECT_EQ(std::string(buf + afterHeader, size - afterHeader), "kept\nalways\n");
        log.Close();
    }
    fclose(console);
    free(buf);
}

TEST(LogFile, AfterCloseOnlyTheConsoleIsWritten) {
    CapturedLog c;
    c.log.Info("before");
    std::string fileBefore = ReadFile(c.FilePath());
    c.log.Close();
    // After Close the file is left as it was, while Error and Ok still reach the console.
    c.log.Error("after close");
    c.log.Ok();
    EXPECT_EQ(ReadFile(c.FilePath()), fileBefore);
    EXPECT_NE(c.ConsoleBody().find("after close"), std::string::npos);
    EXPECT_NE(c.ConsoleBody().find("[OK] in 0.000000 seconds."), std::string::npos);
}

TEST(LogFile, OverLongTextsAreCut) {
    CapturedLog c;
    std::string huge(30000, 'a');
    c.log.Info("%s", huge.c_str());
    // Formatted text is cut to one less than kFormatBuffer, leaving room for the terminator; step
    // text is cut to kStepText characters.
    EXPECT_EQ(c.ConsoleBody(), std::string(LogFile::kFormatBuffer - 1, 'a') + "\n");

    std::string longStep(500, 'b');
    c.log.Begin(longStep.c_str());
    EXPECT_NE(c.ConsoleBody().find(std::string(LogFile::kStepText, 'b') + "\n"), std::string::npos);
    EXPECT_EQ(c.ConsoleBody().find(std::string(LogFile::kStepText + 1, 'b')), std::string::npos);
}

TEST(LogFile, UnopenableFileKeepsConsoleOutput) {
    char* buf = nullptr;
    size_t size = 0;
    FILE* console = open_memstream(&buf, &size);
    {
        LogFile log;
        log.SetConsole(console);
        // Open returns 0 when the file cannot be created, and the log goes on writing to the
        // console.
        EXPECT_EQ(log.Open("/nonexistent-dir/x/log.txt", 15), 0);
        log.SetStandardStyles();
        log.Info("still here");
        EXPECT_FALSE(log.IsFileOpen());
    }
    fclose(console);
    EXPECT_NE(std::string(buf, size).find("still here\n"), std::string::npos);
    free(buf);
}
