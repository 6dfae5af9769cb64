// ConfigLoader: reads a flat file of key=value lines (lower-cased while read) and answers typed
// lookups by key; used for Config/GSConfig.ini and Data/GameHeaders.ini. Every failure is
// logged to the log given to Load. Main thread only, during start-up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zelk {

class LogFile;

class ConfigLoader {
public:
    static constexpr size_t kLineBuffer = 500;  // a line holds at most 499 characters
    static constexpr uint32_t kNoIndex = 0xFFFFFFFFu;

    // error values
    static constexpr int32_t kErrorMissing = -1;   // file not opened, or a requested key missing
    static constexpr int32_t kErrorBadLine = -2;   // a line without "="
    static constexpr int32_t kErrorBadValue = -3;  // a value that does not fit what its key needs

    struct Entry {
        std::string name;   // lower case
        std::string value;  // lower case
    };

    ConfigLoader() = default;

    // Appends one entry per accepted line of the file; earlier entries stay. 0, -1 (file not
    // opened) or -2 (a line without "="; entries read before it stay).
    int Load(const char* path, LogFile& log);

    // Index of the first entry named like name (compared in lower case), or kNoIndex after
    // logging "No Tag Exists with the name" and setting the error.
    uint32_t GetCFIndexByName(const char* name);

    // Typed getters: 0, or negative with out untouched and the error set.
    // A value whose second character is x is hexadecimal with its four bytes reversed.
    int GetInt(const char* name, int32_t& out);
    int GetShort(const char* name, int16_t& out);
    // Hexadecimal (optional 0x), low 16 bits, two bytes swapped: "0A1B" lies in memory as 0A 1B.
    int GetHex16(const char* name, uint16_t& out);
    // True exactly when the value is "true" (any capitalisation in the file).
    int GetBool(const char* name, bool& out);
    // Four decimal parts 0-255 separated by dots; anything else is a configuration error.
    int GetIP(const char* name, uint8_t out[4]);
    // Copies the value with its terminating zero into out of size bytes; a value that does not
    // fit is a configuration error.
    int GetString(const char* name, char* out, size_t size);
    template <size_t N>
    int GetString(const char* name, char (&out)[N]) {
        return GetString(name, out, N);
    }

    bool HasError() const { return error_ != 0; }
    int32_t Error() const { return error_; }
    void Clear() { entries_.clear(); }
    const std::vector<Entry>& Entries() const { return entries_; }

private:
    // Splits one line (at most 499 characters, zero-filled behind) into an entry; false when
    // the line has no "=".
    bool ParseLine(char* line);
    // The value of name, or null after GetCFIndexByName reported it missing.
    const std::string* Find(const char* name);
    // Logs a value error for key name and sets the error.
    void ValueError(const char* function, int line, const char* name, const char* why);

    std::vector<Entry> entries_;
    LogFile* log_ = nullptr;
    int32_t error_ = 0;
};

}  // namespace zelk
