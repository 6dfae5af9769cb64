// EnterGame: the load chain, placing the character, and the ping, logout and keep-alive
// handlers. Main thread only.
#include "world/EnterGame.h"

#include <mysql.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "common/CoreLogAt.h"
#include "common/LogFile.h"
#include "common/PerfClock.h"
#include "common/Services.h"
#include "db/ZELKDatabase.h"
#include "items/PlayerItems.h"
#include "login/ICLink.h"
#include "net/NetPacket.h"
#include "net/Server.h"
#include "protocol/Opcodes.h"
#include "protocol/PacketWriter.h"
#include "world/Agent.h"
#include "world/Character.h"
#include "world/Instance.h"
#include "world/InstanceRegistry.h"
#include "world/Player.h"
#include "world/PlayerMap.h"
#include "world/Zones.h"

namespace zelk {

namespace {

// Module path given to CoreLogAt, so that every log line of this file carries its location.
constexpr const char* kModule = ".\\src\\EnterGame";
// The number of columns the character SELECT in PasswordLoaded names. ReadCharacterRow refuses any
// result with fewer, so a column added to that query must also be counted here.
constexpr unsigned int kCharacterColumns = 9;

// What the chain keeps between its statements: the announcement it serves, so that a later
// announcement of the same connection cannot mix two accounts in one chain.
struct LoadContext : QueryContext {
    // Taken from the announcement in BeginLoad. Abort logs this id in preference to
    // player.characterId.
    uint32_t characterId = 0;
    uint32_t accountId = 0;
    // The zone the player had when the chain began. CharacterLoaded writes it back to
    // player.zoneId before placing, so the character is placed in the announced zone.
    uint16_t zoneId = 0;
};

// The id is narrowed to int16_t for Server::Kick. Nothing happens when no game server is
// registered.
void KickConnection(uint16_t connectionId) {
    if (Server* server = Svc().gameServer) server->Kick(static_cast<int16_t>(connectionId));
}

// Null when the slot holds no context or holds one of another type. Each step of the chain treats
// that as a reason to abort.
const LoadContext* ContextOf(const Player& player) {
    return dynamic_cast<const LoadContext*>(player.queryContext.get());
}

// Queues the next statement of the chain into the player's slot. The context is copied into a
// new object before the old one goes, so that the slot never sees the same address twice.
bool QueueNext(Player& player, const char* statement, QueryCallback callback) {
    // On false the slot is left exactly as it was, so the caller's Abort still finds the current
    // context for its log line.
    ZELKDatabase* database = Svc().database;
    const LoadContext* current = ContextOf(player);
    if (database == nullptr || current == nullptr) return false;
    auto next = std::make_unique<LoadContext>(*current);
    // All three fields of the slot are replaced together, so the callback that runs next always
    // sees the context of its own statement.
    player.pendingQuery = database->Query(statement);
    player.queryCallback = callback;
    player.queryContext = std::move(next);
    return true;
}

// The end of a chain that cannot go on: the connection is kicked and the slot left to clear.
int Abort(Player& player, const char* function, int line, const char* what) {
    // Returns -1 so that callers can return its value directly. The slot itself is not cleared
    // here.
    const LoadContext* context = ContextOf(player);
    if (LogFile* log = CoreLogAt(kModule, function, line)) {
        log->Error("Could not load %s of character %u: connection %u kicked.", what,
                   context != nullptr ? context->characterId : player.characterId,
                   static_cast<unsigned>(player.connectionId));
    }
    KickConnection(player.connectionId);
    return -1;
}

// A SQL NULL column gives an empty view. Without length data, strlen is used, which stops at the
// first zero byte.
std::string_view Column(MYSQL_ROW row, const unsigned long* lengths, unsigned int column) {
    if (row[column] == nullptr) return {};
    return std::string_view(row[column], lengths != nullptr ? lengths[column] : std::strlen(row[column]));
}

// A column's integer value as the C library reads decimal text (leading digits, else 0).
uint32_t IntegerColumn(MYSQL_ROW row, const unsigned long* lengths, unsigned int column) {
    // Copied so that strtoul reads only this column's bytes. For example, "42abc" gives 42, and an
    // empty or NULL column gives 0.
    const std::string text(Column(row, lengths, column));
    return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
}

bool ReadCharacterRow(MYSQL_RES* rows, CharacterRow& out) {
    // Only the first row is read; any further rows of the result are ignored.
    if (rows == nullptr || mysql_num_fields(rows) < kCharacterColumns) return false;
    MYSQL_ROW row = mysql_fetch_row(rows);
    if (row == nullptr) return false;
    const unsigned long* lengths = mysql_fetch_lengths(rows);
    // A name longer than kRowNameLength keeps only its first 19 bytes.
    out.name = std::string(Column(row, lengths, 0).substr(0, kRowNameLength));
    out.heightSex = IntegerColumn(row, lengths, 1);
    out.hairSkinColor = IntegerColumn(row, lengths, 2);
    out.professionHairStyle = IntegerColumn(row, lengths, 3);
    out.campaignFace = IntegerColumn(row, lengths, 4);
    out.secondProfession = IntegerColumn(row, lengths, 5);
    out.characterType = IntegerColumn(row, lengths, 6);
    out.level = IntegerColumn(row, lengths, 7);
    out.groupId = IntegerColumn(row, lengths, 8);
    return true;
}

}  // namespace

// The checks run in this order: duplicate announcement, unknown zone, then missing database or
// log. Only the last two kick; a duplicate leaves the running chain and its connection alone.
int BeginLoad(Player& player, uint32_t characterId, uint32_t accountId) {
    if (player.character != nullptr || player.pendingQuery != 0) {
        if (LogFile* log = CoreLogAt(kModule, "BeginLoad", __LINE__)) {
            log->Warning("Connection %u is already %s: announcement of character %u ignored.",
                         static_cast<unsigned>(player.connectionId),
                         player.character != nullptr ? "in the game" : "loading", characterId);
        }
        return -1;
    }
    const ZoneTable* zones = Svc().zones;
    if (zones == nullptr || zones->FindZoneIndex(player.zoneId) < 0) {
        // Without its zone record the character would have no spawn point or map.
        if (LogFile* log = CoreLogAt(kModule, "BeginLoad", __LINE__)) {
            log->Error("Zone %u of character %u is not loaded: connection %u kicked.",
                       static_cast<unsigned>(player.zoneId), characterId, static_cast<unsigned>(player.connectionId));
        }
        KickConnection(player.connectionId);
        return -1;
    }
    ZELKDatabase* database = Svc().database;
    LogFile* log = Svc().coreLog;
    if (database == nullptr || log == nullptr) {
        if (LogFile* at = CoreLogAt(kModule, "BeginLoad", __LINE__)) {
            at->Error("No database: connection %u kicked.", static_cast<unsigned>(player.connectionId));
        }
        KickConnection(player.connectionId);
        return -1;
    }
    auto context = std::make_unique<LoadContext>();
    context->characterId = characterId;
    context->accountId = accountId;
    context->zoneId = player.zoneId;
    // Set before the first query, so that a later Abort can still name the character when no
    // context is found.
    player.characterId = characterId;
    // The items query is the first link. Each callback queues the next statement and replaces the
    // context, so the chain goes items, password, character row.
    player.pendingQuery = LoadPlayerItems(accountId, characterId, *database, *log);
    player.queryCallback = &ItemsLoaded;
    player.queryContext = std::move(context);
    return 0;
}

int ItemsLoaded(QueryResult* result, Player* player) {
    if (player == nullptr) return -1;
    LogFile* log = Svc().coreLog;
    if (result == nullptr || result->rows == nullptr || ContextOf(*player) == nullptr || log == nullptr) {
        return Abort(*player, "ItemsLoaded", __LINE__, "the items");
    }
    // Parsed into a separate vector, so the count logged below covers only this result's items.
    std::vector<PlayerItem> loaded;
    ParsePlayerItems(result->rows, loaded, *log);
    // Appended to whatever the player already holds. stable_sort then groups items by location
    // while keeping the database order within each location.
    player->items.insert(player->items.end(), loaded.begin(), loaded.end());
    std::stable_sort(player->items.begin(), player->items.end(),
                     [](const PlayerItem& a, const PlayerItem& b) { return a.location < b.location; });
    log->Success("Loaded %d player items.", static_cast<int>(loaded.size()));

    char statement[96];
    // The account id is formatted with %u, so it is always plain digits; 96 bytes hold the
    // statement even with a ten-digit id.
    std::snprintf(statement, sizeof(statement), "SELECT Password FROM accounts WHERE AccountID=%u",
                  ContextOf(*player)->accountId);
    if (!QueueNext(*player, statement, &PasswordLoaded)) return Abort(*player, "ItemsLoaded", __LINE__, "the account");
    return 0;
}

int PasswordLoaded(QueryResult* result, Player* player) {
    if (player == nullptr) return -1;
    if (result == nullptr || result->rows == nullptr || ContextOf(*player) == nullptr) {
        return Abort(*player, "PasswordLoaded", __LINE__, "the account");
    }
    // A result with no column or no row leaves NoPassword unset, and the chain still goes on to
    // the character row.
    if (mysql_num_fields(result->rows) >= 1) {
        if (MYSQL_ROW row = mysql_fetch_row(result->rows)) {
            const unsigned long* lengths = mysql_fetch_lengths(result->rows);
            // Only whether it is empty is looked at; the digest itself is never kept or logged.
            if (Column(row, lengths, 0).empty()) player->flags |= PlayerFlags::NoPassword;
        }
    }
    char statement[256];
    // The column order here must match the indices 0 to 8 that ReadCharacterRow reads.
    std::snprintf(statement, sizeof(statement),
                  "SELECT Name, HeightSex, HairSkinColor, ProfessionHairStyle, CampaignFace, SecondProfession, "
                  "CharacterType, Level, GroupID FROM characters WHERE ID='%u'",
                  ContextOf(*player)->characterId);
    if (!QueueNext(*player, statement, &CharacterLoaded)) {
        return Abort(*player, "PasswordLoaded", __LINE__, "the character row");
    }
    return 0;
}

int CharacterLoaded(QueryResult* result, Player* player) {
    if (player == nullptr) return -1;
    CharacterRow row;
    // A result without a row, or with fewer than nine columns, ends the chain here.
    if (result == nullptr || !ReadCharacterRow(result->rows, row)) {
        return Abort(*player, "CharacterLoaded", __LINE__, "the character row");
    }
    // Restores the announced zone in case player.zoneId changed while the queries were pending.
    // Without a context, the current zoneId is kept.
    if (const LoadContext* context = ContextOf(*player)) player->zoneId = context->zoneId;
    // PlacePlayer only logs its failures, so the kick happens here.
    if (PlacePlayer(*player, row) != 0) {
        KickConnection(player->connectionId);
        return -1;
    }
    return 0;
}

int PlacePlayer(Player& player, const CharacterRow& row) {
    InstanceRegistry* registry = Svc().instances;
    // PlaceInZone picks an instance id for the zone and FindInstance turns it into the object. If
    // either step fails, the result is null and no agent is made.
    Instance* instance = registry != nullptr ? registry->FindInstance(registry->PlaceInZone(player.zoneId)) : nullptr;
    if (instance == nullptr) {
        if (LogFile* log = CoreLogAt(kModule, "PlacePlayer", __LINE__)) {
            log->Error("No instance for zone %u: connection %u not placed.", static_cast<unsigned>(player.zoneId),
                       static_cast<unsigned>(player.connectionId));
        }
        return -1;
    }
    const std::string name = row.name.substr(0, kRowNameLength);
    // The instance takes ownership of the Character through the agent. The reference below points
    // into that agent.
    Agent* agent = instance->AddAgent(std::make_unique<Character>(name.c_str(), &player));
    if (agent == nullptr) return -1;  // AddAgent has logged why
    Character& character = *agent->character;
    // instanceId and character are set only after AddAgent has succeeded, so a failed placement
    // leaves the player with neither.
    player.instanceId = instance->InstanceId();
    player.character = &character;

    character.inventoryIdPool = &instance->InventoryIdPool();
    character.itemIdPool = &instance->ItemIdPool();

    character.SetAppearance(row.heightSex, 0);
    character.SetAppearance(row.hairSkinColor, 1);
    character.SetAppearance(row.professionHairStyle, 2);
    character.SetAppearance(row.campaignFace, 3);
    // The second hexadecimal digit of the column, read as a decimal digit.
    character.SetSecondaryProfession(ProfessionDigit(row.secondProfession, 1));
    character.SetFlag(CharacterFlag::TypeOne, row.characterType == 1);
    character.groupId = static_cast<uint8_t>(row.groupId);

    // For each armour piece, the first equipped item whose slot matches that piece's slot code is
    // worn, and later matches are skipped.
    for (size_t piece = 0; piece < Character::kArmourPieces; ++piece) {
        for (const PlayerItem& item : player.items) {
            if (item.location == ItemLocation::Equipped && item.slot == Instance::kArmourSlotCode[piece]) {
                character.SetEquipment(piece, item);
                break;
            }
        }
    }

    AgentState& state = *agent->state;
    state.level = static_cast<uint16_t>(row.level);
    state.morale = kEntryMorale;
    // rand() % 2000 + 1 gives values from 1 to 2000; for example, a rand() result of 4001 gives 2.
    for (int16_t& skill : state.skillBar) skill = static_cast<int16_t>(std::rand() % kSkillIdRange + 1);

    // The items are copied into the character and then the player's list is emptied, so
    // player.items is empty once the character holds them.
    for (const PlayerItem& item : player.items) character.AddItem(item);
    player.items.clear();
    return 0;
}

Character* PlacedCharacter(const Player* player) {
    // An instanceId of 0 or below means the player has not been placed.
    if (player == nullptr || player->character == nullptr || player->instanceId <= 0) return nullptr;
    InstanceRegistry* registry = Svc().instances;
    Instance* instance = registry != nullptr ? registry->FindInstance(player->instanceId) : nullptr;
    if (instance == nullptr) return nullptr;
    Character* character = player->character;
    // The character's agent must belong to the very instance that the registry returns for
    // instanceId, not merely to some instance.
    if (character->agent == nullptr || character->agent->instance != instance) return nullptr;
    return character;
}

Character* FindCharacter(uint16_t connectionId) {
    PlayerMap* players = Svc().players;
    // Unlike PlacedCharacter, this does not check the instance. A Player that has no character
    // gives null without logging.
    Player* player = players != nullptr ? players->FindPlayer(connectionId) : nullptr;
    if (player == nullptr) {
        if (LogFile* log = CoreLogAt(kModule, "FindCharacter", __LINE__)) log->Error("FAIL");
        return nullptr;
    }
    return player->character;
}

int ImHereHandler(NetPacket&, Player* player) {
    // An IM_HERE that arrives before placement is consumed and otherwise ignored.
    if (Character* character = PlacedCharacter(player)) character->lastPing = 1;
    return kImHereLength;
}

uint32_t PingRoundTrip(uint32_t receivedAt, uint32_t sentAt, uint32_t now) {
    // Example: sentAt 1000 and receivedAt 1250 give 250 ms.
    if (sentAt == 0) return 0;  // no PING has left yet: there is no round trip to measure
    const uint32_t at = receivedAt != 0 ? receivedAt : now;
    // Example: sentAt 4294967290 and at 10 give 16 ms across the wrap. An at earlier than sentAt
    // gives a negative trip and so returns 0.
    const int32_t trip = static_cast<int32_t>(at - sentAt);  // the clock may wrap
    return trip > 0 ? static_cast<uint32_t>(trip) : 0;
}

int PingHandler(NetPacket& packet, Player* player) {
    Character* character = PlacedCharacter(player);
    // Without a placed character, the message is consumed and no reply goes out.
    if (character == nullptr) return kPingLength;
    // The clock is read once, so the round trip and the time sync use the same now.
    const uint32_t now = PerfClock::NowMs();
    const uint32_t trip = PingRoundTrip(packet.time, player->pingSentAt, now);
    PacketWriter writer;
    writer.PutCode(ServerOp::PING_REPLY);
    writer.Put32(trip);
    AppendTimeSync(writer, *character, now);
    const std::span<uint8_t> bytes = writer.View();
    SendToConnection(player->connectionId, bytes.data(), bytes.size());
    // The stored latency is the same value the reply carried.
    character->latency = static_cast<int32_t>(trip);
    return kPingLength;
}

int LogoutHandler(NetPacket& packet, Player* player) {
    // The login server is told only when the player is in an instance and is not flagged
    // Dispatched.
    if (player != nullptr && player->instanceId > 0 && (player->flags & PlayerFlags::Dispatched) == 0) {
        SendLogout(player->accountId);
    }
    // The kick uses the packet's connection, so it happens even when player is null.
    KickConnection(static_cast<uint16_t>(packet.connectionId));
    return kLogoutLength;
}

void AddEnterGameHandlers(ClientHandlers& handlers) {
    // Both keep-alive codes share one handler.
    handlers[ClientOp::REQUEST_SERVER_IM_HERE] = &ImHereHandler;
    handlers[ClientOp::REQUEST_SERVER_IM_HERE2] = &ImHereHandler;
    handlers[ClientOp::PING] = &PingHandler;
    handlers[ClientOp::LOGOUT] = &LogoutHandler;
}

}  // namespace zelk
