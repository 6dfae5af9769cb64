// LogFile: one log (core, script or query) written to a text file and to the console, with
// time stamps (file only), severity markers, indentation, location annotations and timed steps.
// Main thread only; a LogFile has no locks.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <list>
#include <memory>
#include <string>

namespace zelk {

// Style word bits: the OR of a category, a marker choice and layout bits.
namespace LogStyle {
constexpr uint32_t Category1 = 0x1;
constexpr uint32_t Category2 = 0x2;
constexpr uint32_t Category4 = 0x4;
constexpr uint32_t Category8 = 0x8;
constexpr uint32_t Always = 0x10;
constexpr uint32_t NoMarker = 0x2000;
constexpr uint32_t MarkerWarning = 0x4000;  // "[-]  "
constexpr uint32_t MarkerSuccess = 0x8000;  // "[+]  "
constexpr uint32_t MarkerError = 0x10000;   // "[!]  "
constexpr uint32_t NoMarker2 = 0x20000;
constexpr uint32_t TimeStamp = 0x40000;
constexpr uint32_t Location = 0x80000;
constexpr uint32_t NoIndent = 0x100000;
constexpr uint32_t LineEnd = 0x200000;

// The standard set that every log of the server gets right after Open.
constexpr uint32_t Section = Category2 | NoMarker | TimeStamp;
constexpr uint32_t Begin = Category4 | NoMarker | TimeStamp;
constexpr uint32_t Ok = Category4 | NoMarker | TimeStamp | NoIndent;
constexpr uint32_t Fail = Category4 | NoMarker | TimeStamp | NoIndent;
constexpr uint32_t Info = Category1 | NoMarker | TimeStamp | LineEnd;
constexpr uint32_t Warning = Category2 | MarkerWarning | TimeStamp | Location | LineEnd;
constexpr uint32_t Success = Category4 | MarkerSuccess | TimeStamp | LineEnd;
constexpr uint32_t Error = Category8 | MarkerError | TimeStamp | Location | LineEnd;
constexpr uint32_t Echo = Always | NoMarker | TimeStamp | LineEnd;
}  // namespace LogStyle

#define ZELK_PRINTF(fmtIndex, firstArg) __attribute__((format(printf, fmtIndex, firstArg)))

class LogFile {
public:
    static constexpr size_t kFormatBuffer = 20000;  // Printf and the message helpers
    static constexpr size_t kStepText = 299;        // longest Begin text kept
    static constexpr size_t kNameField = 150;       // program name, file, function, tag
    static constexpr size_t kVersionField = 50;

    LogFile();
    virtual ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    void SetProgram(const char* name, const char* version);
    // Opens path for appending and writes the header. Always returns 0; a file that cannot be
    // opened drops file output silently while console output goes on.
    int Open(const char* path, uint8_t levelMask);
    void SetStyles(uint32_t section, uint32_t begin, uint32_t ok, uint32_t fail);
    void SetMessageStyles(uint32_t info, uint32_t warning, uint32_t success, uint32_t error, uint32_t echo);
    // SetStyles and SetMessageStyles with the standard style words.
    void SetStandardStyles();
    // Location for the next annotation; a non-empty tag is printed once after the next message.
    void SetLocation(const char* file, const char* function, int line, const char* tag = nullptr);

    void Write(const char* text, uint32_t style);
    void Printf(uint32_t style, const char* format, ...) ZELK_PRINTF(3, 4);
    void Info(const char* format, ...) ZELK_PRINTF(2, 3);
    void Warning(const char* format, ...) ZELK_PRINTF(2, 3);
    void Success(const char* format, ...) ZELK_PRINTF(2, 3);
    void Error(const char* format, ...) ZELK_PRINTF(2, 3);
    void Echo(const char* format, ...) ZELK_PRINTF(2, 3);

    void Section(const char* title);
    void Begin(const char* text);
    // Close the newest open step; with none open, the line is written with 0 seconds.
    void Ok();
    void Fail();

    // Hex dump of a packet that no handler took, with a character column.
    void DumpPacket(const uint8_t* data, size_t size);

    // Closes the file; later output goes to the console only.
    void Close();

    bool IsFileOpen() const { return file_ != nullptr && file_->is_open(); }
    int Indentation() const { return indentation_; }
    uint8_t LevelMask() const { return levelMask_; }
    // Where console output goes (standard output unless a test redirects it).
    void SetConsole(std::FILE* console) { console_ = console; }

private:
    struct Step {
        std::string text;
        float start;
    };

    void VWrite(uint32_t style, const char* format, va_list args);
    void EndStep(const char* word, uint32_t style);
    void WriteHeader(const char* path);
    void Out(const char* text, size_t n, bool toConsole, bool toFile);
    void Out(const char* text, bool toConsole = true, bool toFile = true);

    std::unique_ptr<std::ofstream> file_;
    uint8_t levelMask_ = 0;
    int indentation_ = 0;
    bool markerWritten_ = false;
    std::list<Step> steps_;  // newest first
    std::string programName_ = "N/A";
    std::string version_ = "N/A";
    uint32_t sectionStyle_ = 0, beginStyle_ = 0, okStyle_ = 0, failStyle_ = 0;
    uint32_t infoStyle_ = 0, warningStyle_ = 0, successStyle_ = 0, errorStyle_ = 0, echoStyle_ = 0;
    std::string sourceFile_;
    int line_ = -1;
    std::string function_;
    std::string tag_;
    std::FILE* console_ = stdout;
};

}  // namespace zelk
