// One listening port of zelk-login, opened and checked the same way for every use.
// Main thread only.
#include "ListeningPort.h"

#include "common/LogFile.h"
#include "net/Server.h"

namespace zelk {

namespace {

constexpr const char* kSourceModule = ".\\tools\\login\\ListeningPort";

}  // namespace

bool StartListening(Server& server, const ListeningPort& port, const uint8_t* bindAddress, LogFile& log) {
    if (server.Init(port.port, port.serverName, bindAddress, false, &log) != 0) {
        log.SetLocation(kSourceModule, "StartListening", __LINE__);
        log.Error("Could not open the %s port %u!", port.description, port.port);
        return false;
    }
    ServerSettings settings;
    settings.maxConnections = port.maxConnections;
    settings.notifyConnect = true;
    server.Configure(settings);
    server.Update();  // the first pass starts listening
    if (server.StopRequested()) {
        log.SetLocation(kSourceModule, "StartListening", __LINE__);
        log.Error("Could not listen on the %s port %u!", port.description, port.port);
        return false;
    }
    return true;
}

}  // namespace zelk
