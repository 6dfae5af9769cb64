// Opening one listening port of zelk-login (the client port, the game server link): the
// Server is bound to the configured address, announces every new connection, and is
// listening once StartListening returns true. Main thread only.
#pragma once

#include <cstdint>

namespace zelk {

class LogFile;
class Server;

struct ListeningPort {
    const char* serverName;   // the Server's name in its messages and ban file
    const char* description;  // "client", "game server link": the port's name in errors
    uint16_t port;
    uint32_t maxConnections;
};

// Opens server on the port of the 4-byte bind address and runs its first pass, which starts
// listening. On failure logs "Could not open the <description> port N!" or "Could not listen on
// the <description> port N!" and returns false.
bool StartListening(Server& server, const ListeningPort& port, const uint8_t* bindAddress, LogFile& log);

}  // namespace zelk
