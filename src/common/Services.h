// The one access point through which handlers, natives and subsystems reach the process-wide
// objects. The owner (GameServerContext in app/) creates the objects in the start-up order and
// fills these pointers; tests fill only what they need. Main thread only.
#pragma once

namespace zelk {

class LogFile;
class Server;
class OpcodeTable;
class ZELKDatabase;
class PlayerMap;
struct Settings;
struct ProcessFlags;

struct Services {
    LogFile* coreLog = nullptr;
    LogFile* scriptLog = nullptr;
    Settings* settings = nullptr;
    ProcessFlags* flags = nullptr;
    OpcodeTable* opcodes = nullptr;
    Server* gameServer = nullptr;
    Server* icClient = nullptr;
    ZELKDatabase* database = nullptr;
    PlayerMap* players = nullptr;
};

// The process-wide services record.
Services& Svc();

}  // namespace zelk
