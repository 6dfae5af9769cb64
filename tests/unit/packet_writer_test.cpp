// The packet writer (staging rule, handing out whole or in pieces, SendInChunks) and the field
// readers with their in-place text conversions, checked and unchecked.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "common/Services.h"
#include "net/NetPacket.h"
#include "net/Server.h"
#include "protocol/FieldReaders.h"
#include "protocol/OpcodeTable.h"
#include "protocol/Opcodes.h"
#include "protocol/PacketWriter.h"

using namespace zelk;

namespace {

// View covers both committed and staged bytes, as the Fill test shows: 198 committed plus 53
// staged come back as all 251.
std::vector<uint8_t> Bytes(PacketWriter& writer) {
    std::span<uint8_t> view = writer.View();
    return {view.begin(), view.end()};
}

// The rule these cases pin down: when bytes are staged and staged plus incoming would reach 100,
// the staged bytes are committed first; incoming of at most 100 bytes is then staged, and more
// than 100 goes straight to the committed buffer. With nothing staged, a 100-byte write stays
// staged.
TEST(PacketWriter, StagingCommitsOnlyWhenTheNextWriteWouldReach100Bytes) {
    PacketWriter writer;
    writer.Write(std::vector<uint8_t>(100, 5).data(), 100);
    EXPECT_EQ(0u, writer.CommittedSize());  // exactly 100 staged bytes stay staged
    EXPECT_EQ(100u, writer.StagedSize());
    writer.Put8(6);
    EXPECT_EQ(100u, writer.CommittedSize());
    EXPECT_EQ(1u, writer.StagedSize());

    PacketWriter bytes;  // one byte at a time: 99 staged plus one more reaches 100
    for (int i = 0; i < 99; ++i) bytes.Put8(static_cast<uint8_t>(i));
    EXPECT_EQ(0u, bytes.CommittedSize());
    bytes.Put8(99);
    EXPECT_EQ(99u, bytes.CommittedSize());
    EXPECT_EQ(1u, bytes.StagedSize());

    PacketWriter mixed;
    mixed.Write(std::vector<uint8_t>(50, 1).data(), 50);
    mixed.Write(std::vector<uint8_t>(49, 2).data(), 49);  // 99 staged: no commit
    EXPECT_EQ(0u, mixed.CommittedSize());
    mixed.Write(std::vector<uint8_t>(100, 3).data(), 100);  // 99 + 100: commit, then stage 100
    EXPECT_EQ(99u, mixed.CommittedSize());
    EXPECT_EQ(100u, mixed.StagedSize());
    // Traced: 100 staged plus 101 commits the 100 (199 committed), and the 101 bytes join them
    // directly, giving 300.
    mixed.Write(std::vector<uint8_t>(101, 4).data(), 101);  // over 100: straight to the buffer
    EXPECT_EQ(300u, mixed.CommittedSize());
    EXPECT_EQ(0u, mixed.StagedSize());
    std::vector<uint8_t> expected(50, 1);
    expected.insert(expected.end(), 49, 2);
    expected.insert(expected.end(), 100, 3);
    expected.insert(expected.end(), 101, 4);
    EXPECT_EQ(expected, Bytes(mixed));
}

TEST(PacketWriter, FillCommitsIn99BytePieces) {
    // The counts match writing the 250 bytes one at a time: the 7 plus 98 bytes make 99 staged and
    // the next byte commits them, the same happens again at 198, and the last 52 join the one byte
    // staged to make 53.
    PacketWriter writer;
    writer.Put8(7);
    writer.Fill(0xAB, 250);
    EXPECT_EQ(198u, writer.CommittedSize());
    EXPECT_EQ(53u, writer.StagedSize());
    std::vector<uint8_t> expected(251, 0xAB);
    expected[0] = 7;
    EXPECT_EQ(expected, Bytes(writer));
}

TEST(PacketWriter, FieldsAreLittleEndianAndPrintfAddsNoZero) {
    PacketWriter writer;
    writer.Put8(0x01);
    writer.Put16(0x0302);
    writer.Put32(0x07060504);
    writer.PutFloat(1.0f);
    EXPECT_EQ(3u, writer.Printf("%s", "abc"));
    // Each field is little-endian: 0x0302 gives 02 03, and 1.0f, bit pattern 0x3F800000, gives 00
    // 00 80 3F; the three letters follow with no terminating zero.
    const std::vector<uint8_t> expected = {1, 2, 3, 4, 5, 6, 7, 0x00, 0x00, 0x80, 0x3F, 'a', 'b', 'c'};
    EXPECT_EQ(expected, Bytes(writer));

    PacketWriter longText;
    // Printf output is cut to kPrintfArea - 1 bytes, and its return value counts the bytes
    // actually written.
    EXPECT_EQ(PacketWriter::kPrintfArea - 1, longText.Printf("%s", std::string(6000, 'x').c_str()));
    EXPECT_EQ(PacketWriter::kPrintfArea - 1, longText.Size());

    PacketWriter freed;
    uint8_t* heap = new uint8_t[3]{9, 8, 7};
    freed.WriteAndFree(heap, 3, true);  // the sanitizer reports a leak or a double free
    EXPECT_EQ((std::vector<uint8_t>{9, 8, 7}), Bytes(freed));
}

TEST(PacketWriter, PutCodeTakesTheServerCodeByIndex) {
    OpcodeTable table;
    // Server position i gets code 0x0100 + i; Svc().opcodes is swapped for this table and put back
    // afterwards, so later code sees the table that was there before.
    for (uint16_t i = 0; i < ServerOp::COUNT; ++i) table.RegisterServer(static_cast<uint16_t>(0x0100 + i), "X");
    OpcodeTable* previous = Svc().opcodes;
    Svc().opcodes = &table;
    PacketWriter writer;
    EXPECT_TRUE(writer.PutCode(ServerOp::PING_REPLY));
    EXPECT_FALSE(writer.PutCode(ServerOp::COUNT));  // beyond the list: 0 in its place
    Svc().opcodes = nullptr;
    EXPECT_FALSE(writer.PutCode(ServerOp::SERVER_SEED));
    Svc().opcodes = previous;
    // PING_REPLY wrote 0x012A as 2A 01, so its position is 0x2A = 42; the two failed calls, beyond
    // the list and with no table, each wrote 0 as two zero bytes.
    EXPECT_EQ((std::vector<uint8_t>{42, 0x01, 0, 0, 0, 0}), Bytes(writer));
}

TEST(PacketWriter, FinishHandsOutTheWholePacketOrNothing) {
    PacketWriter empty;
    int16_t length = 7;
    // With nothing written, Finish returns null and overwrites the 7 with 0.
    EXPECT_EQ(nullptr, empty.Finish(length));
    EXPECT_EQ(0, length);

    PacketWriter writer;
    writer.Put16(0x1234);
    uint8_t* data = writer.Finish(length);
    ASSERT_NE(nullptr, data);
    ASSERT_EQ(2, length);
    EXPECT_EQ(0x34, data[0]);
    writer.Free();
    EXPECT_EQ(0u, writer.Size());
    EXPECT_FALSE(writer.Owns());

    // Too long for one NetPacket: no silent truncation; the 32-bit form still has it all.
    PacketWriter huge;
    huge.Write(std::vector<uint8_t>(40000, 1).data(), 40000);
    length = 7;
    // 40000 does not fit in the int16_t length, whose top is 32767, so Finish refuses and sets
    // length to 0 instead of passing a cut value.
    EXPECT_EQ(nullptr, huge.Finish(length));
    EXPECT_EQ(0, length);
    uint32_t size = 0;
    EXPECT_NE(nullptr, huge.FinishSize(size));
    EXPECT_EQ(40000u, size);
}

TEST(PacketWriter, NextChunkHandsOutPiecesAndWhatIsLeft) {
    PacketWriter writer;
    for (uint8_t i = 0; i < 10; ++i) writer.Put8(i);
    int16_t length = 0;
    // A piece is taken from the front of the committed bytes and no longer counts toward them: 10
    // - 4 leaves 6.
    uint8_t* piece = writer.NextChunk(length, 4);
    ASSERT_NE(nullptr, piece);
    ASSERT_EQ(4, length);
    EXPECT_EQ(0, piece[0]);
    EXPECT_EQ(6u, writer.CommittedSize());
    // Bytes written after a piece was handed out join the bytes still left.
    writer.Put8(10);
    piece = writer.NextChunk(length, 100);
    ASSERT_NE(nullptr, piece);
    ASSERT_EQ(7, length);
    EXPECT_EQ((std::vector<uint8_t>{4, 5, 6, 7, 8, 9, 10}), std::vector<uint8_t>(piece, piece + length));
    length = 55;
    EXPECT_EQ(nullptr, writer.NextChunk(length, 100));
    EXPECT_EQ(55, length);  // untouched when nothing is left
}

// 6000 bytes whose values show their position.
void Write6000(PacketWriter& writer) {
    // Values run 0 to 250 and repeat every 251 bytes; 2920 is not a multiple of 251, so a piece
    // joined at the wrong offset fails the check below.
    for (int i = 0; i < 6000; ++i) writer.Put8(static_cast<uint8_t>(i % 251));
}

TEST(PacketWriter, SendInChunksQueuesPiecesOfAtMost2920Bytes) {
    PacketWriter writer;
    Write6000(writer);
    std::vector<NetPacket> queued;
    std::vector<uint8_t> joined;
    auto queue = [&](NetPacket& packet) {
        queued.push_back(packet);
        joined.insert(joined.end(), packet.data, packet.data + packet.length);
        return 0;
    };
    EXPECT_EQ(0, SendInChunks(writer, 12, queue));
    ASSERT_EQ(3u, queued.size());
    EXPECT_EQ(2920, queued[0].length);
    EXPECT_EQ(2920, queued[1].length);
    EXPECT_EQ(160, queued[2].length);
    for (const NetPacket& packet : queued) EXPECT_EQ(12, packet.connectionId);
    ASSERT_EQ(6000u, joined.size());
    for (int i = 0; i < 6000; ++i) ASSERT_EQ(i % 251, joined[i]) << i;
    EXPECT_EQ(0u, writer.Size());

    // Through a real Server: its send queue takes the three pieces.
    Server server;
    Write6000(writer);
    EXPECT_EQ(0, SendInChunks(writer, 12, server));
    EXPECT_EQ(3u, server.SendQueueSize());
    EXPECT_EQ(0u, writer.Size());
}

TEST(FieldReaders, ReadLittleEndianAtAnyAlignment) {
    // Reading from data + 1 puts every multi-byte field off its natural alignment; bytes 34 12
    // give 0x1234, and 00 00 80 3F at data + 5 give 1.0f.
    const uint8_t data[] = {0xFF, 0x34, 0x12, 0x78, 0x56, 0x00, 0x00, 0x80, 0x3F};
    EXPECT_EQ(0x1234, ReadU16(data + 1));
    EXPECT_EQ(0x56781234u, ReadU32(data + 1));
    EXPECT_EQ(1.0f, ReadFloat(data + 5));
    uint8_t copy[3] = {};
    ReadBytes(data + 1, copy, 3);
    EXPECT_EQ(0x78, copy[2]);
}

// The checked forms take an end pointer and fail when fewer bytes remain than the field needs: at
// data + 3 only one byte is left for a two-byte field.
TEST(FieldReaders, CheckedReadsStopAtTheEnd) {
    const std::vector<uint8_t> data = {0x34, 0x12, 0x78, 0x56};
    const uint8_t* end = data.data() + data.size();
    uint16_t u16 = 0;
    uint32_t u32 = 0;
    float f = 0;
    EXPECT_TRUE(ReadU16(data.data() + 2, end, u16));
    EXPECT_EQ(0x5678, u16);
    EXPECT_FALSE(ReadU16(data.data() + 3, end, u16));
    EXPECT_FALSE(ReadU16(end, end, u16));
    EXPECT_EQ(0x5678, u16);  // untouched on failure
    EXPECT_TRUE(ReadU32(data.data(), end, u32));
    EXPECT_EQ(0x56781234u, u32);
    EXPECT_FALSE(ReadU32(data.data() + 1, end, u32));
    EXPECT_FALSE(ReadFloat(data.data() + 1, end, f));
    uint8_t copy[4] = {};
    EXPECT_TRUE(ReadBytes(data.data(), end, copy, 4));
    EXPECT_FALSE(ReadBytes(data.data() + 1, end, copy, 4));
}

// Units are two-byte characters whose first byte is kept, and text is what must remain after the
// conversion.
struct NarrowCase {
    const char* what;
    std::vector<uint8_t> units;
    size_t capacity;  // 0: use the unchecked form
    std::string text;
};

// Each two-byte unit becomes its first byte in place, and the text ends at the first unit whose
// first byte is zero. The checked form reads only whole units within capacity bytes and returns
// the text length: capacity 5 holds two units, so the lone 'c' is dropped, and capacity 1 holds
// none.
TEST(FieldReaders, NarrowInPlace) {
    const std::vector<NarrowCase> cases = {
        {"two letters then a zero unit", {'h', 0, 'i', 0, 0, 0}, 0, "hi"},
        {"zero low byte ends the text, high byte aside", {'a', 0, 0, 0x01, 'b', 0, 0, 0}, 0, "a"},
        {"high bytes dropped", {'a', 0x04, 'b', 0x05, 0, 0}, 0, "ab"},
        {"checked, ends at its zero unit", {'h', 0, 'i', 0, 0, 0, 'x', 0}, 8, "hi"},
        {"checked, no zero unit inside", {'a', 0, 'b', 0, 'c', 0, 'd', 0}, 8, "abcd"},
        {"checked, odd capacity", {'a', 0, 'b', 0, 'c'}, 5, "ab"},
        {"checked, one byte", {'a'}, 1, ""},
    };
    for (const NarrowCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Exactly as large as the data, so that the sanitizer catches any read past it.
        std::vector<uint8_t> buffer = c.units;
        if (c.capacity == 0) {
            NarrowInPlace(buffer.data());
        } else {
            EXPECT_EQ(c.text.size(), NarrowInPlace(buffer.data(), c.capacity));
        }
        EXPECT_EQ(c.text, std::string(reinterpret_cast<const char*>(buffer.data()),
                                      strnlen(reinterpret_cast<const char*>(buffer.data()), buffer.size())));
        // A zero byte must follow the text, or stand at the last byte when the buffer has no room
        // after it: for "abcd" in 8 bytes it is at index 4.
        EXPECT_EQ(0, buffer[std::min(c.text.size(), buffer.size() - 1)]);
    }
}

TEST(FieldReaders, WidenInPlace) {
    std::vector<uint8_t> buffer = {'a', 'b', 'c', 0, 0, 0, 0xEE};
    // Each byte before the zero becomes that byte plus a zero, in place; "abc" fills six bytes and
    // the seventh keeps 0xEE.
    WidenInPlace(buffer.data());
    EXPECT_EQ((std::vector<uint8_t>{'a', 0, 'b', 0, 'c', 0, 0xEE}), buffer);  // no terminating unit

    // Checked: only whole units that fit, whether or not a zero is found.
    std::vector<uint8_t> small = {'a', 'b', 'c', 0, 0};
    // Five bytes hold two whole units, so the fifth byte stays as it was; the return value is 4 in
    // each case, the bytes of the two units written.
    EXPECT_EQ(4u, WidenInPlace(small.data(), small.size()));
    EXPECT_EQ((std::vector<uint8_t>{'a', 0, 'b', 0, 0}), small);
    std::vector<uint8_t> full = {'w', 'x', 'y', 'z'};
    EXPECT_EQ(4u, WidenInPlace(full.data(), full.size()));
    EXPECT_EQ((std::vector<uint8_t>{'w', 0, 'x', 0}), full);
    std::vector<uint8_t> fits = {'o', 'k', 0, 0, 0};
    EXPECT_EQ(4u, WidenInPlace(fits.data(), fits.size()));
    EXPECT_EQ((std::vector<uint8_t>{'o', 0, 'k', 0, 0}), fits);
}

}  // namespace
