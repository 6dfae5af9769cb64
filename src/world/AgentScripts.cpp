// AgentScripts: the default (no script machine) and the lookup of the installed one.
// Main thread only.
#include "world/AgentScripts.h"

#include "common/Services.h"

namespace zelk {

ScriptCallResult AgentScripts::CallInteger(const char* /*name*/, std::span<const int32_t> /*args*/) {
    return ScriptCallResult{};
}

AgentScripts& CurrentAgentScripts() {
    static AgentScripts none;
    AgentScripts* installed = Svc().agentScripts;
    return installed != nullptr ? *installed : none;
}

}  // namespace zelk
