// PopulateOpcodeTable: the start-up step that loads the message codes from Data/GameHeaders.ini
// into an OpcodeTable, binds the client handlers and writes opcodes.txt. Main thread only,
// during start-up.
#pragma once

#include <array>

#include "protocol/OpcodeTable.h"
#include "protocol/Opcodes.h"

namespace zelk {

class LogFile;

// Handlers by client position (ClientOp); a null handler leaves the message unhandled.
using ClientHandlers = std::array<PacketHandler, ClientOp::COUNT>;

// Clears table, registers the 19 client and 59 server names in their fixed order and writes
// the listing. False (after "Packet headers file is corrupt!") when the file cannot be read or
// any name is missing from it; a missing name is registered with code 0.
bool PopulateOpcodeTable(OpcodeTable& table, LogFile& coreLog, const ClientHandlers& handlers = ClientHandlers{},
                         const char* headersPath = "Data/GameHeaders.ini", const char* listingPath = "opcodes.txt");

}  // namespace zelk
