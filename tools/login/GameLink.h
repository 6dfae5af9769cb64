// GameLink: zelk-login's end of the login-server link. It listens for the game server, asks
// it to prove itself, checks the password digest, matches the verifications it forwards
// against the pending logins and announces the players, and logs what the game server
// reports. Main thread only.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "net/Server.h"

namespace zelk {

class LogFile;
class PendingLogins;
struct LoginConfig;
struct PendingLogin;

class GameLink {
public:
    static constexpr uint32_t kMaxLinks = 4;

    GameLink(const LoginConfig& config, LogFile& log, PendingLogins& pending);
    GameLink(const GameLink&) = delete;
    GameLink& operator=(const GameLink&) = delete;

    // Starts listening on ICPort; false (logged) on failure.
    bool Start();
    // One pass: the socket work, then every message received.
    void Update();
    void Shutdown();
    // The listening socket failed: the program must stop.
    bool Failed() const { return server_.StopRequested(); }

    // The address that the most recently authorized game server reported; false when no
    // authorized game server is linked.
    bool ReportedAddress(uint8_t out[4]) const;

private:
    struct LinkState {
        std::vector<uint8_t> buffer;  // bytes of a message whose rest has not arrived
        bool authorized = false;
        uint8_t address[4] = {};
        int16_t maxPlayers = 0;
        uint64_t authorizedOrder = 0;
    };
    struct OnlinePlayer {
        uint32_t accountId = 0;
        uint32_t characterId = 0;
        int16_t link = 0;
    };

    void OnData(int16_t linkId, LinkState& link, const uint8_t* data, size_t size);
    void OnMessage(int16_t linkId, LinkState& link, uint8_t type, const uint8_t* payload, uint8_t n);
    void OnAuthorization(int16_t linkId, LinkState& link, const uint8_t* payload, uint8_t n);
    void OnVerification(int16_t linkId, const uint8_t* payload, uint8_t n);
    void Announce(int16_t linkId, uint16_t connectionId, const PendingLogin& login);
    void OnLinkClosed(int16_t linkId);
    uint16_t AllocatePlayerId();
    void Send(int16_t linkId, uint8_t type, const uint8_t* payload, uint8_t n);

    const LoginConfig& config_;
    LogFile& log_;
    PendingLogins& pending_;
    Server server_;
    std::map<int16_t, LinkState> links_;
    std::map<uint16_t, OnlinePlayer> online_;  // by login player id
    uint16_t nextPlayerId_ = 1;
    uint64_t authorizations_ = 0;
};

}  // namespace zelk
