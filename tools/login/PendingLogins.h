// PendingLogins: the logins that were accepted on the client port and wait for their game
// connection, keyed by the two verification values handed to the client. Bounded in count
// and in time; a match is consumed. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

namespace zelk {

struct PendingLogin {
    uint32_t accountId = 0;
    bool hasCharacter = false;
    uint32_t characterId = 0;
    uint16_t zoneId = 0;
    uint32_t createdAt = 0;  // PerfClock milliseconds
};

class PendingLogins {
public:
    static constexpr size_t kMaxPending = 256;
    static constexpr uint32_t kLifetimeMs = 60000;

    // Draws a fresh pair of verification values from the system's random source and records
    // the login under it. false when the list is full (after dropping expired entries) or
    // no random values could be drawn.
    bool Add(const PendingLogin& login, uint32_t now, uint32_t& verify1, uint32_t& verify2);
    // Takes (and removes) the login recorded under the pair, if it has not expired.
    bool Take(uint32_t verify1, uint32_t verify2, uint32_t now, PendingLogin& out);
    // Drops the expired entries.
    void Expire(uint32_t now);
    size_t Size() const { return logins_.size(); }

private:
    static uint64_t Key(uint32_t verify1, uint32_t verify2) { return (static_cast<uint64_t>(verify1) << 32) | verify2; }
    std::map<uint64_t, PendingLogin> logins_;
};

}  // namespace zelk
