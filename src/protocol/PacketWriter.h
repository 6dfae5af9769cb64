// PacketWriter: builds one outgoing game packet (little-endian fields gathered in a 100-byte
// staging area before they join the heap buffer) and hands it out whole or in pieces.
// A writer lives on the stack of the routine that builds one packet. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "common/LogFile.h"  // ZELK_PRINTF

namespace zelk {

class Server;
struct NetPacket;

class PacketWriter {
public:
    static constexpr size_t kStaging = 100;
    static constexpr size_t kPrintfArea = 5000;
    static constexpr uint32_t kChunk = 2920;       // one receive chunk of the game client
    static constexpr uint32_t kMaxPacket = 32767;  // the largest NetPacket length

    // The buffer is released when the writer goes away, whatever owns says; owns is kept so
    // that callers can state their intent.
    explicit PacketWriter(bool owns = true);
    ~PacketWriter() = default;
    PacketWriter(const PacketWriter&) = delete;
    PacketWriter& operator=(const PacketWriter&) = delete;

    // Empties the writer (releasing its buffer); owns becomes false.
    void Reset();
    // The same as Reset.
    void Free();
    bool Owns() const { return owns_; }

    void Put8(uint8_t value);
    void Put16(uint16_t value);
    void Put32(uint32_t value);
    void PutFloat(float value);
    // Put16 of the server-to-client code at index (ServerOp) of Svc().opcodes. An index beyond
    // the list (or no table) is a programming error: it is logged, 0 is written in its place
    // and the result is false.
    bool PutCode(size_t index);
    void Fill(uint8_t byte, size_t count);
    void Write(const void* bytes, size_t n);
    // Write, then delete[] bytes (a new uint8_t[] buffer) when release is set.
    void WriteAndFree(uint8_t* bytes, size_t n, bool release);
    // Formats into a 5000-byte area and writes the text without its terminating zero. Returns
    // the number of bytes written.
    size_t Printf(const char* format, ...) ZELK_PRINTF(2, 3);

    // Commits and returns the packet (null with length 0 when empty). A packet longer than
    // 32767 bytes cannot travel as one NetPacket: null with length 0 and an error in the core
    // log; send such packets with SendInChunks. The buffer stays the writer's.
    uint8_t* Finish(int16_t& length);
    // Commits and returns the packet with its 32-bit size (null with 0 when empty).
    uint8_t* FinishSize(uint32_t& size);
    std::span<uint8_t> View();

    // Commits, then hands out the next min(left, max) bytes (at most 32767), or null with
    // length untouched when nothing is left (or max is 0).
    uint8_t* NextChunk(int16_t& length, uint32_t max);

    // Bytes committed and not yet handed out by NextChunk.
    size_t CommittedSize() const { return buffer_.size() - cursor_; }
    // Bytes written but not yet committed.
    size_t StagedSize() const { return static_cast<size_t>(staged_); }
    // Committed plus staged bytes.
    size_t Size() const { return CommittedSize() + StagedSize(); }

private:
    // Appends the staged bytes to the buffer; bytes already handed out are dropped and the
    // cursor goes back to the buffer start.
    void Commit();
    // Drops the bytes already handed out; the cursor goes back to the buffer start.
    void Compact();
    // The staging rule, applied before n bytes are added.
    void Prepare(size_t n);
    void Append(const uint8_t* bytes, size_t n);

    std::vector<uint8_t> buffer_;
    size_t cursor_ = 0;  // offset of the next byte NextChunk hands out
    bool owns_ = false;
    uint8_t staging_[kStaging] = {};
    int32_t staged_ = 0;
};

// Queues the packet as consecutive pieces of at most 2920 bytes with queue(piece) and Frees
// the writer. 0, or -1 when any piece was refused (the other pieces are still offered).
int SendInChunks(PacketWriter& writer, int16_t connectionId, const std::function<int(NetPacket&)>& queue);
// The same through server.QueueSend.
int SendInChunks(PacketWriter& writer, int16_t connectionId, Server& server);

}  // namespace zelk
