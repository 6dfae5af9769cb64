// LoginClient: zelk-bot's side of zelk-login's text protocol for clients: one LOGIN request,
// one OK or ERR answer line. The bot's thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace zelk::bot {

// What an accepted login hands the client: where the game server is and the two values the
// client proves itself with in VERIFY_CLIENT.
struct LoginTicket {
    std::string gameHost;
    uint16_t gamePort = 0;
    uint32_t verify1 = 0;
    uint32_t verify2 = 0;
};

class LoginClient {
public:
    enum class Result { Accepted, Refused, Failed };

    static constexpr size_t kMaxLine = 512;  // longest answer line taken

    // Sends "LOGIN <account> <password>" to host:port and waits up to timeout for the answer.
    // Accepted fills ticket; Refused puts the server's reason in error; Failed puts what went
    // wrong (bad input, network, malformed answer) in error. The connection is closed after.
    static Result Login(const std::string& host, uint16_t port, const std::string& account, const std::string& password,
                        std::chrono::milliseconds timeout, LoginTicket& ticket, std::string& error);

    // Parses one answer line without its line end. Exposed for tests.
    static Result ParseAnswer(const std::string& line, LoginTicket& ticket, std::string& error);
};

}  // namespace zelk::bot
