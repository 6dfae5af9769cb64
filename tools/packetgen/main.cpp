// packetgen: writes the game server's own canned packets into Data/Packets/ from the message
// codes of a GameHeaders.ini file, byte for byte the same on every run, and checks each file
// before writing it: the bot's message table must read every byte as whole messages, and the
// scans of character creation must find the values listed below. One thread.
//
//   packetgen [--headers runtime/Data/GameHeaders.ini] [--out runtime/Data/Packets]
//
// The files (S = creation stream id 2, P = creation page 301, the five default pieces have the
// item ids 1..5 and are Head, Chest, Arms, Legs, Feet with the slot codes 4, 2, 6, 3, 5):
//
// InterfaceInfo — one INSTANCE_LOAD_GUI_INFO: u16 stream id 0 (the item stream puts its own
//   id there, and its own code over the first two bytes), u16 8, eight u32 interface option
//   words, all 0: every panel where the game client puts it by default.
// CharacterCreation/Data1 — the preamble sent when creation starts: INSTANCE_LOAD_CHARINFO_HEAD1
//   and INSTANCE_LOAD_CHARINFO_HEAD2 open the item stream S of the preview character.
// CharacterCreation/A34Data1 — the default look, sent for the first CHARCREATE_DEFAULT_DYE: per
//   piece a GENERAL_ITEM (graphical options 00 80, which marks a default piece; the server takes
//   the piece ids from these), ITEM_PROFESSION 1 and CHARCREATE_ITEM_BODYPART (stream S, body
//   part 1, the piece's slot code; the server takes the body part from the last one); then per
//   piece CHARCREATE_ITEM_STREAM_TERMINATOR. The pieces are the profession-1 "Starter" armour of
//   the development world (item ids 01 10 .. 01 14, name ids 8A 1F 0k 00, armour rating 16 and
//   durability 100).
// CharacterCreation/Data2 — the answer to CHARCREATE_ACKNOWLEDGEMENT: ITEM_PAGE_PACKET of stream S
//   (its bytes 2-3 give the server the stream id) opening page P, an ITEM_LOCATION per piece
//   (stream S, page P: the server takes the page from the last one) and one
//   CHARCREATE_ITEM_PROFESSION_BIND (bind id 33, profession 1; the server takes the bind id).
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bot/MessageCatalog.h"
#include "bot/MessageSplitter.h"
#include "items/ItemData.h"
#include "items/ItemPackets.h"
#include "packetgen/CreationScans.h"
#include "protocol/Opcodes.h"
#include "protocol/PacketWriter.h"

namespace {

using zelk::PacketWriter;
using zelk::ServerOp::Index;
namespace ServerOp = zelk::ServerOp;
using Bytes = std::vector<uint8_t>;

constexpr uint16_t kCreationStream = 2;
constexpr uint16_t kCreationPage = 301;
constexpr uint16_t kBodyPart = 1;
constexpr uint16_t kBindId = 33;
constexpr uint8_t kProfession = 1;
constexpr uint8_t kBindFlags = 0xC5;
constexpr size_t kPieces = 5;
constexpr uint8_t kSlotCodes[kPieces] = {4, 2, 6, 3, 5};
constexpr uint8_t kEquippedPageKind = 2;
constexpr uint8_t kEquippedPageValue = 10;
constexpr uint8_t kEquippedPageMarker = 7;
constexpr uint16_t kInterfaceOptions = 8;

class Generator {
public:
    explicit Generator(const zelk::bot::MessageCatalog& catalog) : catalog_(catalog) {}

    Bytes InterfaceInfo() {
        PacketWriter w;
        Code(w, ServerOp::INSTANCE_LOAD_GUI_INFO);
        w.Put16(0);
        w.Put16(kInterfaceOptions);
        for (uint16_t i = 0; i < kInterfaceOptions; ++i) w.Put32(0);
        return Take(w);
    }

    Bytes Data1() {
        PacketWriter w;
        for (Index head : {ServerOp::INSTANCE_LOAD_CHARINFO_HEAD1, ServerOp::INSTANCE_LOAD_CHARINFO_HEAD2}) {
            Code(w, head);
            w.Put16(kCreationStream);
            w.Put8(0);
        }
        return Take(w);
    }

    Bytes A34Data1() {
        PacketWriter w;
        for (size_t piece = 0; piece < kPieces; ++piece) {
            const uint32_t id = PieceId(piece);
            Code(w, ServerOp::GENERAL_ITEM);
            w.Put32(id);
            zelk::WriteItemGeneralInfo(DefaultPiece(piece), w);
            Code(w, ServerOp::ITEM_PROFESSION);
            w.Put32(id);
            w.Put8(kProfession);
            Code(w, ServerOp::CHARCREATE_ITEM_BODYPART);
            w.Put16(kCreationStream);
            w.Put32(id);
            w.Put16(kBodyPart);
            w.Put8(kSlotCodes[piece]);
        }
        for (size_t piece = 0; piece < kPieces; ++piece) {
            Code(w, ServerOp::CHARCREATE_ITEM_STREAM_TERMINATOR);
            w.Put32(PieceId(piece));
            w.Put32(PieceId(piece));
        }
        return Take(w);
    }

    Bytes Data2() {
        PacketWriter w;
        Code(w, ServerOp::ITEM_PAGE_PACKET);
        w.Put16(kCreationStream);
        w.Put8(kEquippedPageKind);
        w.Put8(kEquippedPageValue);
        w.Put16(kCreationPage);
        w.Put8(kEquippedPageMarker);
        w.Put16(0);
        w.Put16(0);
        for (size_t piece = 0; piece < kPieces; ++piece) {
            Code(w, ServerOp::ITEM_LOCATION);
            w.Put16(kCreationStream);
            w.Put32(PieceId(piece));
            w.Put16(kCreationPage);
            w.Put8(kSlotCodes[piece]);
        }
        Code(w, ServerOp::CHARCREATE_ITEM_PROFESSION_BIND);
        w.Put16(kBindId);
        w.Put16(0);
        w.Put8(kProfession);
        w.Put16(0);
        w.Put8(kBindFlags);
        w.Fill(0, 3);
        return Take(w);
    }

private:
    static uint32_t PieceId(size_t piece) { return static_cast<uint32_t>(piece + 1); }

    // The profession-1 Starter piece of the development world, marked as a default piece.
    static zelk::ItemData DefaultPiece(size_t piece) {
        zelk::ItemData item{};
        item.itemId[0] = kProfession;
        item.itemId[1] = static_cast<uint8_t>(0x10 + piece);
        item.graphicalOptions[0] = 0x00;
        item.graphicalOptions[1] = 0x80;
        item.quantity = 1;
        const uint8_t nameId[4] = {0x8A, 0x1F, static_cast<uint8_t>(piece + 1), 0x00};
        std::memcpy(item.nameId, nameId, sizeof nameId);
        item.nameIdLength = sizeof nameId;
        const uint8_t mods[2][4] = {{0x00, 0x10, 0xA0, 0x01}, {0x00, 0x64, 0xA0, 0x02}};  // rating, durability
        std::memcpy(item.mods, mods, sizeof mods);
        item.modCount = 2;
        return item;
    }

    void Code(PacketWriter& w, Index index) { w.Put16(catalog_.ServerCode(index).value_or(0)); }

    static Bytes Take(PacketWriter& w) {
        const std::span<uint8_t> bytes = w.View();
        return Bytes(bytes.begin(), bytes.end());
    }

    const zelk::bot::MessageCatalog& catalog_;
};

// The bot reads every byte as whole messages; prints them. False with the reason otherwise.
bool CheckParses(const zelk::bot::MessageCatalog& catalog, const std::string& name, const Bytes& bytes) {
    zelk::bot::MessageSplitter splitter(catalog);
    std::vector<zelk::bot::BotMessage> messages;
    if (!splitter.Feed(bytes, messages) || splitter.Pending() != 0) {
        std::fprintf(stderr, "packetgen: %s does not read as whole messages: %s\n", name.c_str(),
                     splitter.Failed() ? splitter.Error().c_str() : "it ends inside a message");
        return false;
    }
    std::printf("%s: %zu bytes, %zu message(s)\n", name.c_str(), bytes.size(), messages.size());
    for (const zelk::bot::BotMessage& m : messages) {
        if (m.description.rfind("malformed", 0) == 0) {
            std::fprintf(stderr, "packetgen: %s: %s is %s\n", name.c_str(), m.name.c_str(), m.description.c_str());
            return false;
        }
        std::printf("  %s %s\n", m.name.c_str(), m.description.c_str());
    }
    return true;
}

// The server's creation scans find exactly what the files are built to hold.
bool CheckScans(const zelk::bot::MessageCatalog& catalog, const Bytes& a34Data1, const Bytes& data2) {
    zelk::packetgen::CreationCodes codes;
    codes.generalItem = catalog.ServerCode(ServerOp::GENERAL_ITEM).value_or(0);
    codes.itemLocation = catalog.ServerCode(ServerOp::ITEM_LOCATION).value_or(0);
    codes.professionBind = catalog.ServerCode(ServerOp::CHARCREATE_ITEM_PROFESSION_BIND).value_or(0);
    codes.bodyPart = catalog.ServerCode(ServerOp::CHARCREATE_ITEM_BODYPART).value_or(0);
    const zelk::packetgen::CreationScan scan = zelk::packetgen::ScanCreationPackets(a34Data1, data2, codes);
    bool good = scan.streamId == kCreationStream && scan.page == kCreationPage && scan.bindId == kBindId &&
                scan.bodyPart == kBodyPart;
    for (size_t piece = 0; piece < kPieces; ++piece) good = good && scan.itemIds[piece] == piece + 1;
    if (!good) {
        std::fprintf(stderr,
                     "packetgen: the creation scans read stream %d, page %d, bind %d, body part %d, ids %u %u %u %u "
                     "%u: the codes of the headers file collide with the packet contents\n",
                     scan.streamId ? *scan.streamId : -1, scan.page ? *scan.page : -1, scan.bindId ? *scan.bindId : -1,
                     scan.bodyPart ? *scan.bodyPart : -1, scan.itemIds[0], scan.itemIds[1], scan.itemIds[2],
                     scan.itemIds[3], scan.itemIds[4]);
    }
    return good;
}

bool WriteBytes(const std::filesystem::path& path, const Bytes& bytes) {
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "packetgen: cannot write %s\n", path.string().c_str());
        return false;
    }
    return true;
}

int Usage() {
    std::fprintf(stderr, "usage: packetgen [--headers PATH] [--out DIR]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string headers = "runtime/Data/GameHeaders.ini";
    std::filesystem::path out = "runtime/Data/Packets";
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc) return Usage();
        if (option == "--headers") {
            headers = argv[++i];
        } else if (option == "--out") {
            out = argv[++i];
        } else {
            return Usage();
        }
    }

    zelk::bot::MessageCatalog catalog;
    std::string error;
    if (!catalog.Load(headers, error)) {
        std::fprintf(stderr, "packetgen: %s\n", error.c_str());
        return 1;
    }

    Generator generator(catalog);
    struct File {
        std::filesystem::path path;
        Bytes bytes;
    };
    const File files[] = {
        {"InterfaceInfo", generator.InterfaceInfo()},
        {"CharacterCreation/Data1", generator.Data1()},
        {"CharacterCreation/A34Data1", generator.A34Data1()},
        {"CharacterCreation/Data2", generator.Data2()},
    };
    bool good = CheckScans(catalog, files[2].bytes, files[3].bytes);
    for (const File& file : files) {
        good = CheckParses(catalog, file.path.string(), file.bytes) && good;
        // The packet store skips files that begin with "#" (disabled packets).
        if (!file.bytes.empty() && file.bytes[0] == '#') {
            std::fprintf(stderr, "packetgen: %s would begin with \"#\" and be skipped\n", file.path.string().c_str());
            good = false;
        }
    }
    if (!good) return 1;  // nothing is written from codes that do not give sound files

    for (const File& file : files) {
        if (!WriteBytes(out / file.path, file.bytes)) return 1;
    }
    std::printf("wrote %zu files under %s\n", std::size(files), out.string().c_str());
    return 0;
}
