// LoginClient: the LOGIN request and the parsing of its answer line. The bot's thread only.
#include "bot/LoginClient.h"

#include <charconv>
#include <vector>

#include "bot/BotConnection.h"

namespace zelk::bot {

namespace {

// A word of the request: not empty, printable, no spaces (which would split the line).
bool ValidWord(const std::string& word) {
    if (word.empty() || word.size() > 64) return false;
    for (char c : word) {
        // Accepts 1 to 64 bytes. Control bytes, the space and DEL are refused, so a word can never
        // split the request or end its line early; bytes of 0x80 and above pass.
        const unsigned char u = static_cast<unsigned char>(c);
        if (u <= ' ' || u == 0x7F) return false;
    }
    return true;
}

// Only ' ' separates words, and runs of spaces count as one separator, so "OK  host 7112" gives
// three words and leading or trailing spaces give no empty words. A tab stays inside its word.
std::vector<std::string> SplitWords(const std::string& line) {
    std::vector<std::string> words;
    size_t at = 0;
    while (at < line.size()) {
        const size_t start = line.find_first_not_of(' ', at);
        if (start == std::string::npos) break;
        const size_t end = line.find(' ', start);
        words.push_back(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
        // With no further space the last word has been taken, so at jumps to the end and the loop
        // stops.
        at = end == std::string::npos ? line.size() : end;
    }
    return words;
}

// The whole text must be a base-10 number. Empty text, a trailing "12x" (ptr stops before end), a
// value too large for T (out of range), or "-1" for an unsigned T all return false.
template <typename T>
bool ParseDecimal(const std::string& text, T& out) {
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, out, 10);
    return ec == std::errc() && ptr == end;
}

}  // namespace

LoginClient::Result LoginClient::ParseAnswer(const std::string& line, LoginTicket& ticket, std::string& error) {
    // Only "ERR" alone or "ERR " followed by a reason counts as a refusal; "ERRX" falls through
    // and fails as malformed. "ERR " with nothing after it is 4 bytes long, so it also reports no
    // reason.
    if (line == "ERR" || line.rfind("ERR ", 0) == 0) {
        error = line.size() > 4 ? line.substr(4) : "no reason given";
        return Result::Refused;
    }
    const std::vector<std::string> words = SplitWords(line);
    LoginTicket parsed;
    if (words.size() != 5 || words[0] != "OK" || !ParseDecimal(words[2], parsed.gamePort) || parsed.gamePort == 0 ||
        !ParseDecimal(words[3], parsed.verify1) || !ParseDecimal(words[4], parsed.verify2)) {
        error = "malformed answer from the login server: \"" + line + "\"";
        return Result::Failed;
    }
    parsed.gameHost = words[1];
    ticket = parsed;
    return Result::Accepted;
}

LoginClient::Result LoginClient::Login(const std::string& host, uint16_t port, const std::string& account,
                                       const std::string& password, std::chrono::milliseconds timeout,
                                       LoginTicket& ticket, std::string& error) {
    // Checking both words first keeps spaces and line ends out of the request line built below.
    if (!ValidWord(account) || !ValidWord(password)) {
        error = "the account and the password must be 1 to 64 printable characters without spaces";
        return Result::Failed;
    }
    // One deadline covers the send and every read together, so timeout bounds the whole exchange,
    // not each step.
    const Clock::time_point deadline = Clock::now() + timeout;
    BotConnection connection;
    if (!connection.Open(host, port, error)) {
        error = "login server: " + error;
        return Result::Failed;
    }
    const std::string request = "LOGIN " + account + " " + password + "\n";
    if (!connection.SendAll({reinterpret_cast<const uint8_t*>(request.data()), request.size()}, deadline, error)) {
        error = "login server: " + error;
        return Result::Failed;
    }

    std::string line;
    uint8_t buffer[256];
    // Chunks are appended until the first newline. Bytes after it are dropped, and the length
    // limit applies only while no newline has been seen.
    for (;;) {
        size_t received = 0;
        switch (connection.Receive(buffer, received, deadline, error)) {
            case BotConnection::ReadResult::Data:
                break;
            case BotConnection::ReadResult::Closed:
                error = "the login server closed the connection without an answer";
                return Result::Failed;
            case BotConnection::ReadResult::TimedOut:
                error = "no answer from the login server within " + std::to_string(timeout.count()) + " ms";
                return Result::Failed;
            case BotConnection::ReadResult::Failed:
                error = "login server: " + error;
                return Result::Failed;
        }
        line.append(reinterpret_cast<const char*>(buffer), received);
        const size_t end = line.find('\n');
        if (end != std::string::npos) {
            line.resize(end);
            // Drops the carriage return of a CRLF line end.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return ParseAnswer(line, ticket, error);
        }
        if (line.size() > kMaxLine) {
            error = "the login server's answer is longer than " + std::to_string(kMaxLine) + " bytes";
            return Result::Failed;
        }
    }
}

}  // namespace zelk::bot
