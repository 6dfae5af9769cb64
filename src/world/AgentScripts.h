// AgentScripts: the calls an agent makes into the game-mechanic scripts (base health and
// energy). The script host installs its implementation in Svc().agentScripts; without one, no
// function is callable. Main thread only.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zelk {

// The outcome of one call of a global script function.
struct ScriptCallResult {
    bool callable = false;    // the name was a function and the call was made
    bool hasInteger = false;  // the call finished and returned an integer
    int64_t integer = 0;
    // Lines the call left in the script machine's message log; the implementation empties the
    // machine's log when it hands them over.
    std::vector<std::string> errors;
};

class AgentScripts {
public:
    virtual ~AgentScripts() = default;
    // Calls the global script function name with integer arguments. The default answers that
    // nothing can be called.
    virtual ScriptCallResult CallInteger(const char* name, std::span<const int32_t> args);
};

// Svc().agentScripts, or the default that calls nothing.
AgentScripts& CurrentAgentScripts();

}  // namespace zelk
