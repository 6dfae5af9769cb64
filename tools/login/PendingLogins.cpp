// Pending logins with their verification values; the values come from OpenSSL's random
// generator (seeded by the operating system). Main thread only.
#include "PendingLogins.h"

#include <openssl/rand.h>

namespace zelk {

namespace {

constexpr int kDrawAttempts = 8;

}  // namespace

void PendingLogins::Expire(uint32_t now) {
    std::erase_if(logins_, [now](const auto& entry) { return now - entry.second.createdAt >= kLifetimeMs; });
}

bool PendingLogins::Add(const PendingLogin& login, uint32_t now, uint32_t& verify1, uint32_t& verify2) {
    Expire(now);
    if (logins_.size() >= kMaxPending) return false;
    for (int attempt = 0; attempt < kDrawAttempts; ++attempt) {
        uint32_t values[2] = {};
        if (RAND_bytes(reinterpret_cast<unsigned char*>(values), sizeof(values)) != 1) return false;
        // (0, 0) is what an unverified client would send; never hand it out.
        if ((values[0] == 0 && values[1] == 0) || logins_.count(Key(values[0], values[1])) != 0) continue;
        PendingLogin entry = login;
        entry.createdAt = now;
        logins_.emplace(Key(values[0], values[1]), entry);
        verify1 = values[0];
        verify2 = values[1];
        return true;
    }
    return false;
}

bool PendingLogins::Take(uint32_t verify1, uint32_t verify2, uint32_t now, PendingLogin& out) {
    auto it = logins_.find(Key(verify1, verify2));
    if (it == logins_.end()) return false;
    const bool fresh = now - it->second.createdAt < kLifetimeMs;
    if (fresh) out = it->second;
    logins_.erase(it);
    return fresh;
}

}  // namespace zelk
