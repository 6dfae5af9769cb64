// LogFile: file and console output of one log. See LogFile.h for the style words.
// Main thread only.
#include "common/LogFile.h"

#include <cstring>
#include <ctime>

#include "common/PerfClock.h"

namespace zelk {

namespace {

// ZELK in large letters; six lines, each ending in a line feed.
const char* const kBanner[6] = {
    " _______  _______  _        _    _ \n",
    "|___   / |  _____|| |      | |  / /\n",
    "   /  /  | |___   | |      | |_/ / \n",
    "  /  /   |  ___|  | |      |  _ (  \n",
    " /  /___ | |_____ | |_____ | | \\ \\ \n",
    "/_______||_______||_______||_|  \\_\\\n",
};

// Copies at most limit bytes and stops at the first NUL; a null text gives an empty string. For
// example, with limit 149 (kNameField - 1), a 200-character name keeps its first 149 characters.
std::string Cut(const char* text, size_t limit) {
    if (text == nullptr) return std::string();
    return std::string(text, strnlen(text, limit));
}

// These are the bytes that DumpPacket's character column shows as they are; every other byte,
// including space and control bytes, is shown as '.'.
bool ShowsInColumn(uint8_t b) { return (b >= 0x21 && b <= 0x7E) || (b >= 0xA1 && b <= 0xFE && b != 0xAD); }

}  // namespace

LogFile::LogFile() = default;

LogFile::~LogFile() = default;

void LogFile::SetProgram(const char* name, const char* version) {
    programName_ = Cut(name, kNameField - 1);
    version_ = Cut(version, kVersionField - 1);
}

// Indentation, marker state and tag are reset, but the step list is not. A level mask of 0
// silences Write and Section entirely.
int LogFile::Open(const char* path, uint8_t levelMask) {
    levelMask_ = levelMask;
    file_ = std::make_unique<std::ofstream>();
    indentation_ = 0;
    markerWritten_ = false;
    tag_.clear();
    // Append mode keeps earlier runs in the file, and binary mode writes "\n" unchanged. If the
    // open fails, the header below still reaches the console.
    file_->open(path, std::ios::out | std::ios::app | std::ios::binary);
    WriteHeader(path);
    return 0;
}

void LogFile::WriteHeader(const char* path) {
    char line[400];
    // The Always bit lets the header pass whatever category mask was given, as long as the mask is
    // not 0.
    for (const char* art : kBanner) Write(art, LogStyle::Always);
    snprintf(line, sizeof line, "File:            %s\n", path);
    Write(line, LogStyle::Always);
    snprintf(line, sizeof line, "Program:         %s\n", programName_.c_str());
    Write(line, LogStyle::Always);
    snprintf(line, sizeof line, "Version:         %s\n", version_.c_str());
    Write(line, LogStyle::Always);
}

void LogFile::SetStyles(uint32_t section, uint32_t begin, uint32_t ok, uint32_t fail) {
    sectionStyle_ = section;
    beginStyle_ = begin;
    okStyle_ = ok;
    failStyle_ = fail;
}

void LogFile::SetMessageStyles(uint32_t info, uint32_t warning, uint32_t success, uint32_t error, uint32_t echo) {
    infoStyle_ = info;
    warningStyle_ = warning;
    successStyle_ = success;
    errorStyle_ = error;
    echoStyle_ = echo;
}

void LogFile::SetStandardStyles() {
    SetStyles(LogStyle::Section, LogStyle::Begin, LogStyle::Ok, LogStyle::Fail);
    SetMessageStyles(LogStyle::Info, LogStyle::Warning, LogStyle::Success, LogStyle::Error, LogStyle::Echo);
}

void LogFile::SetLocation(const char* file, const char* function, int line, const char* tag) {
    sourceFile_ = Cut(file, kNameField - 1);
    function_ = Cut(function, kNameField - 1);
    line_ = line;
    // A null or empty tag clears any tag that is still pending.
    if (tag != nullptr && tag[0] != '\0') {
        tag_ = Cut(tag, kNameField - 1);
    } else {
        tag_.clear();
    }
}

void LogFile::Out(const char* text, size_t n, bool toConsole, bool toFile) {
    if (toConsole && console_ != nullptr) fwrite(text, 1, n, console_);
    if (toFile && IsFileOpen()) file_->write(text, static_cast<std::streamsize>(n));
}

void LogFile::Out(const char* text, bool toConsole, bool toFile) { Out(text, strlen(text), toConsole, toFile); }

void LogFile::Write(const char* text, uint32_t style) {
    if (text == nullptr) text = "";
    if (levelMask_ == 0) return;
    // Always passes the filter; otherwise the style's low four category bits must meet the mask.
    // For example, Warning (Category2) with mask 0x5 is dropped, and with mask 0x2 it is written.
    if ((style & LogStyle::Always) == 0 && (style & levelMask_ & 0xF) == 0) return;

    const char* marker = nullptr;
    // When several marker bits are set, NoMarker wins, then warning, success and error, in that
    // order.
    if (style & LogStyle::NoMarker) {
        marker = nullptr;
    } else if (style & LogStyle::MarkerWarning) {
        marker = "[-]  ";
    } else if (style & LogStyle::MarkerSuccess) {
        marker = "[+]  ";
    } else if (style & LogStyle::MarkerError) {
        marker = "[!]  ";
    }

    // A text that starts with a line feed gets neither a time stamp nor a location, so blank
    // separator lines stay bare.
    const bool startsWithLineFeed = text[0] == '\n';
    if ((style & LogStyle::TimeStamp) && !startsWithLineFeed) {
        char stamp[64];
        time_t now = time(nullptr);
        struct tm local {};
        localtime_r(&now, &local);
        size_t n = strftime(stamp, sizeof stamp, "[%H:%M %m/%d/%y] ", &local);
        // The two false/true arguments send the time stamp to the file only, never to the console.
        Out(stamp, n, false, true);
    }
    if ((style & LogStyle::NoIndent) == 0 && indentation_ > 0) {
        std::string spaces(static_cast<size_t>(indentation_), ' ');
        Out(spaces.c_str(), spaces.size(), true, true);
    }
    if (marker != nullptr && !markerWritten_) {
        Out(marker);
    }
    // markerWritten_ limits the marker to one per output line: any marked write sets it, and only
    // a written line end clears it, so a message continued without LineEnd does not repeat its
    // marker.
    if (marker != nullptr) markerWritten_ = true;
    Out(text);
    if (!tag_.empty()) {
        Out(" [");
        Out(tag_.c_str());
        Out("]");
        // The tag is printed once, after the next message that passes the filter, and then
        // dropped.
        tag_.clear();
    }
    if ((style & LogStyle::Location) && !startsWithLineFeed) {
        char location[600];
        snprintf(location, sizeof location, " [File: %s, Function: %s(), Line: %d)]", sourceFile_.c_str(),
                 function_.c_str(), line_);
        Out(location);
    }
    // Location implies a line end even without the LineEnd bit.
    if (style & (LogStyle::LineEnd | LogStyle::Location)) {
        Out("\n");
        markerWritten_ = false;
    }
    // Both outputs are flushed after each write, so a crash loses no line already written.
    if (console_ != nullptr) fflush(console_);
    if (IsFileOpen()) file_->flush();
}

void LogFile::VWrite(uint32_t style, const char* format, va_list args) {
    // vsnprintf cuts texts over the limit; they never overflow the buffer.
    char buffer[kFormatBuffer];
    int n = vsnprintf(buffer, sizeof buffer, format, args);
    if (n < 0) buffer[0] = '\0';  // an encoding error leaves nothing worth writing
    Write(buffer, style);
}

void LogFile::Printf(uint32_t style, const char* format, ...) {
    va_list args;
    va_start(args, format);
    VWrite(style, format, args);
    va_end(args);
}

#define ZELK_LOG_MESSAGE(Name, styleField)          \
    void LogFile::Name(const char* format, ...) {   \
        va_list args;                               \
        va_start(args, format);                     \
        VWrite(styleField, format, args);           \
        va_end(args);                               \
    }

ZELK_LOG_MESSAGE(Info, infoStyle_)
ZELK_LOG_MESSAGE(Warning, warningStyle_)
ZELK_LOG_MESSAGE(Success, successStyle_)
ZELK_LOG_MESSAGE(Error, errorStyle_)
ZELK_LOG_MESSAGE(Echo, echoStyle_)
#undef ZELK_LOG_MESSAGE

void LogFile::Section(const char* title) {
    if (levelMask_ == 0) return;
    // Section moves out by 3 (not below 0), writes a blank line and the title, then moves back in
    // by 3. From 3, the title is written at 0 and later output returns to 3, so repeated sections
    // do not keep indenting.
    indentation_ = indentation_ >= 3 ? indentation_ - 3 : 0;
    Write("", sectionStyle_ | LogStyle::LineEnd);
    Write(Cut(title, kFormatBuffer - 1).c_str(), sectionStyle_ | LogStyle::LineEnd);
    indentation_ += 3;
}

void LogFile::Begin(const char* text) {
    // Each new step goes to the front and EndStep pops the front, so steps close in reverse order
    // of opening; the text is cut to 299 bytes.
    Step step{Cut(text, kStepText), PerfClock::Now()};
    steps_.push_front(step);
    Write(steps_.front().text.c_str(), beginStyle_ | LogStyle::LineEnd);
}

void LogFile::EndStep(const char* word, uint32_t style) {
    float elapsed = 0.0f;
    if (!steps_.empty()) {
        // PerfClock::Now is in milliseconds; dividing by 1000 gives the seconds printed in the
        // line.
        elapsed = (PerfClock::Now() - steps_.front().start) / 1000.0f;
        steps_.pop_front();
    }
    char line[128];
    snprintf(line, sizeof line, "[%s] in %f seconds.\n", word, static_cast<double>(elapsed));
    Write(line, style | LogStyle::LineEnd);
}

void LogFile::Ok() { EndStep("OK", okStyle_); }

void LogFile::Fail() { EndStep("FAIL", failStyle_); }

void LogFile::DumpPacket(const uint8_t* data, size_t size) {
    // Null data is treated as an empty packet, so nothing below reads through it.
    if (data == nullptr) size = 0;
    const uint32_t hexStyle = LogStyle::Category1 | LogStyle::NoIndent;
    auto column = [&](size_t from, size_t count) {
        std::string col = "|";
        for (size_t i = from; i < from + count; ++i) {
            col += ShowsInColumn(data[i]) ? static_cast<char>(data[i]) : '.';
        }
        col += "\n";
        Printf(hexStyle, "%s", col.c_str());
    };
    Info("\nUnknown packet:\n");
    // The first two bytes are shown as the destination, with 0 for each byte the packet does not
    // have.
    Info("Dest: %X %X  Size: %d", size > 0 ? data[0] : 0u, size > 1 ? data[1] : 0u, static_cast<int>(size));
    Info("Dump: ");
    for (size_t i = 0; i < size; ++i) {
        Printf(hexStyle, "%02X ", data[i]);
        if ((i + 1) % 16 == 0) column(i - 15, 16);
    }
    // This handles the trailing partial row. For size 20, the column written after byte 16 covers
    // bytes 0 to 15, and this call covers bytes 16 to 19 (from 16, count 4).
    if (size % 16 != 0) column(size - size % 16, size % 16);
    Printf(hexStyle, "\n");
}

void LogFile::Close() {
    if (file_) {
        file_->close();
        // Resetting the stream makes IsFileOpen false, so later output goes to the console only.
        file_.reset();
    }
}

}  // namespace zelk
