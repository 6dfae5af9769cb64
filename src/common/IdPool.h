// IdPool: the id allocator of the server (connection ids, and the instance, player-number,
// item-stream, agent and item ids). Released ids are reused first-released, first-reused.
// Main thread only; a pool has no locks.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <type_traits>
#include <vector>

namespace zelk {

template <typename IdType>
class IdPool {
    static_assert(std::is_same_v<IdType, uint16_t> || std::is_same_v<IdType, uint32_t>,
                  "IdPool comes in a 16-bit and a 32-bit width");

public:
    // What Allocate hands out when the pool is exhausted; it lies below every range in use.
    static constexpr IdType kExhausted = 2;

    explicit IdPool(IdType next = 5, uint32_t limit = 65536) { Reset(next, limit); }

    void Reset(IdType next, uint32_t limit) {
        next_ = next;
        limit_ = limit;
        used_.clear();
        free_.clear();
    }

    // The oldest released id, else a fresh one, else kExhausted (then nothing is recorded).
    IdType Allocate() {
        IdType id;
        if (!free_.empty()) {
            id = free_.front();
            free_.pop_front();
        } else if (HasFresh()) {
            id = next_++;
        } else {
            return kExhausted;
        }
        used_.push_back(id);
        return id;
    }

    // Whether Allocate would hand out a real id rather than kExhausted.
    bool CanAllocate() const { return !free_.empty() || HasFresh(); }

    // Returns an id that is in use to the pool; an id not in use is ignored.
    void Release(IdType id) {
        auto it = std::find(used_.begin(), used_.end(), id);
        if (it == used_.end()) {
            return;
        }
        used_.erase(it);
        free_.push_back(id);
    }

    IdType Next() const { return next_; }
    uint32_t Limit() const { return limit_; }
    size_t UsedCount() const { return used_.size(); }
    size_t FreeCount() const { return free_.size(); }

private:
    // Fresh ids are handed out while next + 1 <= limit - 1 (unsigned, so a limit of 0 means no
    // bound). The 16-bit form reads next as a signed number, which ends it after 32767.
    bool HasFresh() const {
        uint32_t after;
        if constexpr (std::is_same_v<IdType, uint16_t>) {
            after = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(next_)) + 1);
        } else {
            after = next_ + 1u;
        }
        return after <= limit_ - 1u;
    }

    IdType next_ = 5;
    uint32_t limit_ = 65536;
    std::vector<IdType> used_;  // in allocation order
    std::deque<IdType> free_;   // in release order
};

using IdPool16 = IdPool<uint16_t>;
using IdPool32 = IdPool<uint32_t>;

}  // namespace zelk
