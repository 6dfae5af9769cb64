// PopulateOpcodeTable: loads the message codes by name and writes opcodes.txt.
// Main thread only, during start-up.
#include "protocol/PopulateOpcodeTable.h"

#include "common/ConfigLoader.h"
#include "common/LogFile.h"

namespace zelk {

namespace {

constexpr const char* kModule = ".\\src\\LoadPacketHeaders";

static_assert(ServerOp::PING_REPLY == 42 && ServerOp::DISPATCH == 50 && ServerOp::COUNT == 59);
static_assert(ClientOp::PING == 12 && ClientOp::COUNT == 19);

}  // namespace

bool PopulateOpcodeTable(OpcodeTable& table, LogFile& coreLog, const ClientHandlers& handlers, const char* headersPath,
                         const char* listingPath) {
    coreLog.Begin("Loading Packet Headers...");
    table.Clear();
    ConfigLoader headers;
    if (headers.Load(headersPath, coreLog) != 0) {
        coreLog.Fail();
        coreLog.SetLocation(kModule, "PopulateOpcodeTable", __LINE__);
        coreLog.Error("Packet headers file is corrupt!");
        return false;
    }

    // A missing name is reported by the loader and registered with code 0; registration goes
    // on so that every missing name is reported.
    for (size_t i = 0; i < kClientOpcodeNames.size(); ++i) {
        uint16_t code = 0;
        headers.GetHex16(kClientOpcodeNames[i], code);
        table.RegisterClient(code, kClientOpcodeNames[i], handlers[i]);
    }
    for (const char* name : kServerOpcodeNames) {
        uint16_t code = 0;
        headers.GetHex16(name, code);
        table.RegisterServer(code, name);
    }

    // Failing to write the listing does not stop the server.
    table.WriteListing(listingPath);

    if (headers.HasError()) {
        coreLog.Fail();
        coreLog.SetLocation(kModule, "PopulateOpcodeTable", __LINE__);
        coreLog.Error("Packet headers file is corrupt!");
        return false;
    }
    coreLog.Ok();
    return true;
}

}  // namespace zelk
