// ConfigLoader: the key=value reader with its token rules (quotes, ";" comments, control
// bytes) and the typed getters. Main thread only, during start-up.
#include "common/ConfigLoader.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "common/LogFile.h"

namespace zelk {

namespace {

constexpr const char* kModule = "..\\src\\ConfigLoader";

// Lower-cases A-Z only, whatever the locale.
void LowerAscii(char* text) {
    for (; *text != '\0'; ++text) {
        if (*text >= 'A' && *text <= 'Z') *text = static_cast<char>(*text - 'A' + 'a');
    }
}

std::string LowerAscii(const char* text) {
    std::string lowered(text != nullptr ? text : "");
    LowerAscii(lowered.data());
    return lowered;
}

// Reads one line up to a line feed (which is consumed, not kept). Keeps at most keep bytes in
// line and counts the rest in length. False at the end of the file with nothing read.
bool ReadLine(std::istream& in, std::string& line, size_t keep, size_t& length) {
    line.clear();
    length = 0;
    std::streambuf* buffer = in.rdbuf();
    bool any = false;
    for (;;) {
        const int c = buffer->sbumpc();
        if (c == std::char_traits<char>::eof()) return any;
        any = true;
        if (c == '\n') return true;
        if (line.size() < keep) line.push_back(static_cast<char>(c));
        ++length;
    }
}

// One token of a line: see the rules in ParseLine. Scans at most 500 characters from start
// and never beyond the line buffer; writes a terminator where the scan stopped.
void ScanToken(char* line, size_t start, bool& quoted, int& openingQuotes) {
    // start + 500 always reaches past the buffer, so the buffer end is the limit.
    const size_t limit = ConfigLoader::kLineBuffer;
    size_t i = start;
    while (i < limit) {
        const unsigned char c = static_cast<unsigned char>(line[i]);
        if (c == '"') {
            if (quoted) {
                quoted = false;
                break;
            }
            // An opening quote: the character after it is taken without being examined.
            quoted = true;
            ++openingQuotes;
            i += 2;
            continue;
        }
        if (c < 0x20 || c == ';') break;
        if (c == ' ' && !quoted) break;
        ++i;
    }
    // The last byte of the buffer is always zero, so stopping there changes nothing.
    if (i >= ConfigLoader::kLineBuffer) i = ConfigLoader::kLineBuffer - 1;
    line[i] = '\0';
}

}  // namespace

int ConfigLoader::Load(const char* path, LogFile& log) {
    error_ = 0;
    log_ = &log;
    const char* shownPath = path != nullptr ? path : "";
    std::ifstream in;
    if (path != nullptr) in.open(path, std::ios::binary);
    if (!in.is_open()) {
        log.SetLocation(kModule, "ConfigLoader::Load", 345);
        log.Error("Failed to load config file: %s", shownPath);
        error_ = kErrorMissing;
        return kErrorMissing;
    }

    std::string raw;
    size_t length = 0;
    int lineNumber = 0;
    while (ReadLine(in, raw, kLineBuffer + 1, length)) {
        ++lineNumber;
        // A carriage return before the line feed is no part of the line.
        if (length == raw.size() && !raw.empty() && raw.back() == '\r') {
            raw.pop_back();
            --length;
        }
        // Comments, section headers, blank lines and lines starting with a control byte or a
        // byte 0x80-0xFF carry nothing.
        const signed char first = raw.empty() ? 0 : static_cast<signed char>(raw[0]);
        if (first == '#' || first == '[' || first <= ' ') continue;

        if (length >= kLineBuffer) {
            log.SetLocation(kModule, "ConfigLoader::Load", __LINE__);
            log.Warning("Line %d of %s is longer than %zu characters and was skipped", lineNumber, shownPath,
                        kLineBuffer - 1);
            continue;
        }

        char line[kLineBuffer] = {};
        std::memcpy(line, raw.data(), raw.size());
        LowerAscii(line);
        if (!ParseLine(line)) {
            log.SetLocation(kModule, "ConfigLoader::Load", 367);
            log.Error("Bad format in %s at line %d (%s)", shownPath, lineNumber, line);
            error_ = kErrorBadLine;
            return kErrorBadLine;
        }
    }
    return 0;
}

// Token rules: an opening double quote starts the quoted state (the character after it is
// skipped unexamined) and a closing one ends the token; a control byte or ";" ends the token
// even when quoted; a space ends it unless quoted. The quoted state and the count of opening
// quotes carry over from the key to the value, whose start moves on by one per opening quote.
bool ConfigLoader::ParseLine(char* line) {
    char* equals = std::strchr(line, '=');
    if (equals == nullptr) return false;
    *equals = '\0';
    const size_t valueStart = static_cast<size_t>(equals - line) + 1;

    bool quoted = false;
    int openingQuotes = 0;
    ScanToken(line, 0, quoted, openingQuotes);
    ScanToken(line, valueStart, quoted, openingQuotes);

    size_t value = valueStart + static_cast<size_t>(openingQuotes);
    if (value >= kLineBuffer) value = kLineBuffer - 1;  // the zero at the end: an empty value
    Entry entry;
    entry.name = line;
    const void* end = std::memchr(line + value, '\0', kLineBuffer - value);
    entry.value.assign(line + value, static_cast<const char*>(end) - (line + value));
    entries_.push_back(std::move(entry));
    return true;
}

uint32_t ConfigLoader::GetCFIndexByName(const char* name) {
    const std::string lowered = LowerAscii(name);
    for (size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].name == lowered) return static_cast<uint32_t>(i);
    }
    if (log_ != nullptr) {
        log_->SetLocation(kModule, "ConfigLoader::GetCFIndexByName", 317);
        log_->Error("No Tag Exists with the name: \"%s\"", lowered.c_str());
    }
    error_ = kErrorMissing;
    return kNoIndex;
}

const std::string* ConfigLoader::Find(const char* name) {
    const uint32_t index = GetCFIndexByName(name);
    if (index == kNoIndex) return nullptr;
    return &entries_[index].value;
}

void ConfigLoader::ValueError(const char* function, int line, const char* name, const char* why) {
    if (log_ != nullptr) {
        log_->SetLocation(kModule, function, line);
        log_->Error("Bad value for \"%s\": %s", LowerAscii(name).c_str(), why);
    }
    error_ = kErrorBadValue;
}

int ConfigLoader::GetInt(const char* name, int32_t& out) {
    const std::string* value = Find(name);
    if (value == nullptr) return kErrorMissing;
    if (value->size() >= 2 && ((*value)[1] == 'x' || (*value)[1] == 'X')) {
        const uint32_t number = static_cast<uint32_t>(std::strtoull(value->c_str(), nullptr, 16));
        const uint32_t reversed =
            (number >> 24) | ((number >> 8) & 0xFF00u) | ((number << 8) & 0xFF0000u) | (number << 24);
        out = static_cast<int32_t>(reversed);
    } else {
        long long number = std::strtoll(value->c_str(), nullptr, 10);
        if (number > INT32_MAX) number = INT32_MAX;
        if (number < INT32_MIN) number = INT32_MIN;
        out = static_cast<int32_t>(number);
    }
    return 0;
}

int ConfigLoader::GetShort(const char* name, int16_t& out) {
    const std::string* value = Find(name);
    if (value == nullptr) return kErrorMissing;
    long long number = std::strtoll(value->c_str(), nullptr, 10);
    if (number > INT32_MAX) number = INT32_MAX;
    if (number < INT32_MIN) number = INT32_MIN;
    out = static_cast<int16_t>(static_cast<int32_t>(number));
    return 0;
}

int ConfigLoader::GetHex16(const char* name, uint16_t& out) {
    const std::string* value = Find(name);
    if (value == nullptr) return kErrorMissing;
    const uint16_t number = static_cast<uint16_t>(std::strtoull(value->c_str(), nullptr, 16));
    out = static_cast<uint16_t>((number >> 8) | (number << 8));
    return 0;
}

int ConfigLoader::GetBool(const char* name, bool& out) {
    const std::string* value = Find(name);
    if (value == nullptr) return kErrorMissing;
    out = *value == "true";
    return 0;
}

int ConfigLoader::GetIP(const char* name, uint8_t out[4]) {
    const std::string* value = Find(name);
    if (value == nullptr) return kErrorMissing;
    uint8_t parts[4] = {};
    size_t count = 0;
    size_t position = 0;
    bool good = true;
    for (;;) {
        size_t digits = 0;
        unsigned number = 0;
        while (position < value->size() && (*value)[position] >= '0' && (*value)[position] <= '9' && digits < 4) {
            number = number * 10 + static_cast<unsigned>((*value)[position] - '0');
            ++digits;
            ++position;
        }
        if (digits == 0 || digits > 3 || number > 255 || count == 4) {
            good = false;
            break;
        }
        parts[count++] = static_cast<uint8_t>(number);
        if (position == value->size()) break;
        if ((*value)[position] != '.') {
            good = false;
            break;
        }
        ++position;
    }
    if (!good || count != 4) {
        const std::string why = "\"" + *value + "\" is not an IP address (four numbers 0-255 separated by dots)";
        ValueError("ConfigLoader::GetIP", __LINE__, name, why.c_str());
        return kErrorBadValue;
    }
    std::memcpy(out, parts, 4);
    return 0;
}

int ConfigLoader::GetString(const char* name, char* out, size_t size) {
    const std::string* value = Find(name);
    if (value == nullptr) return kErrorMissing;
    if (out == nullptr || value->size() >= size) {
        // The value itself is not shown: it may be a password.
        const std::string why = "the text is " + std::to_string(value->size()) + " characters long, at most " +
                                std::to_string(size > 0 ? size - 1 : 0) + " are allowed";
        ValueError("ConfigLoader::GetString", __LINE__, name, why.c_str());
        return kErrorBadValue;
    }
    std::memcpy(out, value->c_str(), value->size() + 1);
    return 0;
}

}  // namespace zelk
