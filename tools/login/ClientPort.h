// ClientPort: the text protocol through which test clients log in ("LOGIN <account>
// <password>" answered by "OK <host> <port> <verify1> <verify2>" or "ERR <reason>"; see
// README.md). An accepted login becomes a pending login that the game link announces once
// the game server forwards its verification values. Main thread only.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "net/Server.h"

namespace zelk {

class GameLink;
class LogFile;
class LoginDatabase;
class PendingLogins;
struct LoginConfig;

class ClientPort {
public:
    static constexpr uint32_t kMaxClients = 64;
    static constexpr size_t kMaxLine = 200;
    static constexpr uint32_t kIdleMs = 60000;

    ClientPort(const LoginConfig& config, LogFile& log, LoginDatabase& database, PendingLogins& pending,
               const GameLink& gameLink);
    ClientPort(const ClientPort&) = delete;
    ClientPort& operator=(const ClientPort&) = delete;

    // Starts listening on ClientPort; false (logged) on failure.
    bool Start();
    // One pass: the socket work, every request received, idle connections.
    void Update();
    void Shutdown();
    // The listening socket failed: the program must stop.
    bool Failed() const { return server_.StopRequested(); }

private:
    struct Client {
        std::string pending;  // bytes of a line whose end has not arrived
        uint32_t lastActive = 0;
        bool closing = false;
    };

    void OnData(int16_t id, Client& client, const uint8_t* data, size_t size, uint32_t now);
    // The answer line (without its line end) to one request line.
    std::string Answer(std::string_view line, uint32_t now);
    std::string Login(std::string_view account, std::string_view password, uint32_t now);
    void Reply(int16_t id, const std::string& text);
    void Close(int16_t id, Client& client);

    const LoginConfig& config_;
    LogFile& log_;
    LoginDatabase& database_;
    PendingLogins& pending_;
    const GameLink& gameLink_;
    Server server_;
    std::map<int16_t, Client> clients_;
};

}  // namespace zelk
