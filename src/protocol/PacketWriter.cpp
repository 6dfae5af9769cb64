// PacketWriter: staging, committing and handing out packet bytes; SendInChunks.
// Main thread only.
#include "protocol/PacketWriter.h"

#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/Services.h"
#include "net/NetPacket.h"
#include "net/Server.h"
#include "protocol/OpcodeTable.h"

namespace zelk {

namespace {

constexpr const char* kModule = "..\\src\\PacketWriter";

// Reports to the core log of Svc(), setting the location first so the Error line carries the
// caller's function and line; with no core log nothing is reported.
void ReportError(const char* function, int line, const char* message, size_t value) {
    LogFile* log = Svc().coreLog;
    if (log == nullptr) return;
    log->SetLocation(kModule, function, line);
    log->Error(message, value);
}

}  // namespace

PacketWriter::PacketWriter(bool owns) : owns_(owns) {}

void PacketWriter::Reset() {
    // Swapping with an empty vector releases the capacity too, which clear() would keep.
    std::vector<uint8_t>().swap(buffer_);
    cursor_ = 0;
    owns_ = false;
    staged_ = 0;
}

void PacketWriter::Free() {
    Reset();
}

void PacketWriter::Compact() {
    if (cursor_ == 0) return;
    // Erasing moves the unsent bytes to the front: with the cursor at 2920 in 6000 bytes, 3080
    // remain and the cursor returns to 0.
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(cursor_));
    cursor_ = 0;
}

void PacketWriter::Commit() {
    if (staged_ <= 0) return;
    Compact();
    buffer_.insert(buffer_.end(), staging_, staging_ + staged_);
    staged_ = 0;
}

void PacketWriter::Prepare(size_t n) {
    // With 97 bytes staged, a Put32 would make 101, so the 97 are committed first and the four
    // bytes start an empty staging area.
    if (staged_ > 0 && static_cast<size_t>(staged_) + n >= kStaging) Commit();
}

void PacketWriter::Append(const uint8_t* bytes, size_t n) {
    Prepare(n);
    // Blocks over 100 bytes skip staging; exactly 100 with nothing staged still fits.
    if (n > kStaging) {
        // Nothing is staged here any more (Prepare committed it), so the order is kept.
        Compact();
        buffer_.insert(buffer_.end(), bytes, bytes + n);
        return;
    }
    std::memcpy(staging_ + staged_, bytes, n);
    staged_ += static_cast<int32_t>(n);
}

void PacketWriter::Put8(uint8_t value) {
    Append(&value, 1);
}

void PacketWriter::Put16(uint16_t value) {
    // Low byte first: 0x1234 is written as 34 then 12.
    const uint8_t bytes[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
    Append(bytes, 2);
}

void PacketWriter::Put32(uint32_t value) {
    const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    Append(bytes, 4);
}

void PacketWriter::PutFloat(float value) {
    Put32(std::bit_cast<uint32_t>(value));
}

bool PacketWriter::PutCode(size_t index) {
    uint16_t code = 0;
    const OpcodeTable* table = Svc().opcodes;
    if (table == nullptr || !table->ServerCode(index, code)) {
        ReportError("PacketWriter::PutCode", __LINE__, "No server message code at index %zu!", index);
        // Writing 0 keeps the following fields at their offsets.
        Put16(0);
        return false;
    }
    Put16(code);
    return true;
}

void PacketWriter::Fill(uint8_t byte, size_t count) {
    // Byte by byte, so that a long fill is committed in pieces of 99 bytes.
    for (size_t i = 0; i < count; ++i) Append(&byte, 1);
}

void PacketWriter::Write(const void* bytes, size_t n) {
    if (n == 0 || bytes == nullptr) return;
    Append(static_cast<const uint8_t*>(bytes), n);
}

void PacketWriter::WriteAndFree(uint8_t* bytes, size_t n, bool release) {
    Write(bytes, n);
    // bytes is deleted even when n is 0 and nothing was written.
    if (release) delete[] bytes;
}

size_t PacketWriter::Printf(const char* format, ...) {
    char area[kPrintfArea];
    va_list args;
    va_start(args, format);
    const int written = std::vsnprintf(area, sizeof(area), format, args);
    va_end(args);
    if (written <= 0) return 0;
    // vsnprintf returns the full length the text would need, so a truncated text is clamped: 6000
    // characters write and return 4999.
    const size_t n = std::min(static_cast<size_t>(written), sizeof(area) - 1);
    Write(area, n);
    return n;
}

uint8_t* PacketWriter::Finish(int16_t& length) {
    uint32_t size = 0;
    uint8_t* data = FinishSize(size);
    // The committed bytes stay in the buffer, so the packet can still go out through NextChunk.
    if (size > kMaxPacket) {
        ReportError("PacketWriter::Finish", __LINE__, "Packet of %zu bytes is too long for one send; use SendInChunks!",
                    size);
        length = 0;
        return nullptr;
    }
    length = static_cast<int16_t>(size);
    return data;
}

uint8_t* PacketWriter::FinishSize(uint32_t& size) {
    Commit();
    size = static_cast<uint32_t>(CommittedSize());
    // The pointer starts at the cursor and points into the vector, which a later commit may shift
    // or reallocate.
    return size == 0 ? nullptr : buffer_.data() + cursor_;
}

std::span<uint8_t> PacketWriter::View() {
    uint32_t size = 0;
    uint8_t* data = FinishSize(size);
    return data == nullptr ? std::span<uint8_t>() : std::span<uint8_t>(data, size);
}

uint8_t* PacketWriter::NextChunk(int16_t& length, uint32_t max) {
    Commit();
    // Capped at 32767 so the length fits int16_t: 6000 bytes left with max 2920 give 2920, 2920
    // and 160.
    const size_t take = std::min({CommittedSize(), static_cast<size_t>(max), static_cast<size_t>(kMaxPacket)});
    if (take == 0) return nullptr;
    uint8_t* piece = buffer_.data() + cursor_;
    cursor_ += take;
    length = static_cast<int16_t>(take);
    return piece;
}

int SendInChunks(PacketWriter& writer, int16_t connectionId, const std::function<int(NetPacket&)>& queue) {
    int result = 0;
    int16_t length = 0;
    // Once the first NextChunk has committed, nothing is staged by this loop, so later calls do
    // not compact the buffer under pieces already queued.
    while (uint8_t* piece = writer.NextChunk(length, PacketWriter::kChunk)) {
        NetPacket packet;
        packet.connectionId = connectionId;
        packet.data = piece;
        packet.length = length;
        if (queue(packet) < 0) result = -1;
    }
    // The writer is emptied even after a refusal, so the same bytes cannot be sent again from it.
    writer.Free();
    return result;
}

int SendInChunks(PacketWriter& writer, int16_t connectionId, Server& server) {
    return SendInChunks(writer, connectionId, [&server](NetPacket& packet) { return server.QueueSend(packet); });
}

}  // namespace zelk
