// The three places where messages of the login-server link hand a player or a command line
// on to the subsystems above the link: the load chain, character creation and command
// processing. ProcessICPackets calls them; main thread only.
#pragma once

#include <cstdint>

namespace zelk {

struct Player;

// Announcement with a character (type 6): the Player's loginPlayerId, characterId,
// accountId, zoneId and announcementValue are set; start its load chain.
void StartPlayerLoad(Player& player);

// Announcement for character creation (type 5): replace the Player's character-creation
// state by a fresh one. Returns the first of the two values a fresh state sets to 1 (the
// profession), which the caller logs as "Prof: %d".
int BeginCharacterCreation(Player& player);

// Remote operator command (type 7): line is zero-terminated, at most 250 characters, and may
// be cut up in place; replies go back to issuerId as type 5 messages.
void RunRemoteCommand(char* line, uint16_t issuerId);

}  // namespace zelk
