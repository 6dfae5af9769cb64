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
class ItemDefManager;
class ICLink;
class PacketMan;
class ZoneTable;
class InstanceRegistry;
class AgentScripts;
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
    ItemDefManager* itemDefs = nullptr;
    ICLink* icLink = nullptr;  // state of the login-server link
    PacketMan* packets = nullptr;           // canned packets
    ZoneTable* zones = nullptr;             // zones of the world
    InstanceRegistry* instances = nullptr;  // running instances and the instance-id pool
    AgentScripts* agentScripts = nullptr;   // script calls of agents; null: none callable
};

// The process-wide services record.
Services& Svc();

}  // namespace zelk
