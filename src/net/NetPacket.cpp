// Release of the bytes that a Server handed out with a packet. Main thread only.
#include "net/NetPacket.h"

namespace zelk {

void FreePacketData(NetPacket& packet) {
    delete[] packet.data;
    packet.data = nullptr;
}

}  // namespace zelk
