// ZoneLoading: the answers that load a placed character's zone into its game client: the
// load prompt, the item stream, the spawn point and the zone-data burst that puts the
// character into the world and shows it to the others. Main thread only (handlers of the
// client dispatch and the character update).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "protocol/PopulateOpcodeTable.h"

namespace zelk {

class Character;
struct NetPacket;
struct Player;

// Bytes the loading handlers report as consumed.
constexpr int kRequestItemsLength = 4;
constexpr int kRequestSpawnPointLength = 2;
constexpr int kRequestZoneDataLength = 2;

constexpr size_t kSpawnPointPacketSize = 18;
constexpr uint16_t kFirstItemPage = 300;     // the first page written is one above it
constexpr uint16_t kCharacterInfoCode = 45;  // a code of its own, not from the opcode table
constexpr const char* kInterfaceInfoPacket = "InterfaceInfo";
constexpr const char* kPacketDirectory = "Data/Packets/";
constexpr const char* kNoPasswordNotice = "Your account has no password. Use /password to change your password.";

// The block that INSTANCE_START_STREAM carries after its u16 64.
extern const std::array<uint8_t, 256> kStartStreamBlock;

// INSTANCE_LOAD_CHARACTER_NAME and INSTANCE_LOAD_DISTRICT_INFO with a player number from the
// instance. The character update calls it (through SetLoadPromptSender) until it returns true.
bool SendLoadPrompt(Character& character);
// The item stream: head packets, bags with their items, equipped items, weapon bar slot, the
// canned interface packet and the terminator; restarts the spawn-prompt timer.
void SendItemStream(Character& character);
// The 18-byte spawn point, once; every call restarts the spawn-prompt timer.
void SendSpawnPoint(Character& character);
// The zone-data burst: the character enters the world, sees every agent and is seen by every
// player, then gets the stored state packets, its base values and, for an account without a
// password, the password notice.
void SendZoneData(Character& character);

// Handlers of the three loading requests. A request from a player without a character in an
// instance is consumed and ignored.
int RequestItemsHandler(NetPacket& packet, Player* player);
int RequestSpawnPointHandler(NetPacket& packet, Player* player);
int RequestZoneDataHandler(NetPacket& packet, Player* player);

// Puts the three handlers into their places of the handler table and installs the load prompt
// in the character update.
void AddZoneLoadingHandlers(ClientHandlers& handlers);

}  // namespace zelk
