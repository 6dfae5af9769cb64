// LoadConfiguration: reads the sixteen server settings from Config/GSConfig.ini at start-up,
// reporting every missing or unusable key before it gives up. Main thread only, during start-up.
#pragma once

namespace zelk {

class LogFile;
struct Settings;
struct ProcessFlags;

// True when every key was read; false (after the step's Fail line) otherwise. Switches the CPU
// throttle on whenever the file could be read.
bool LoadConfiguration(LogFile& coreLog, Settings& settings, ProcessFlags& flags,
                       const char* path = "Config/GSConfig.ini");

}  // namespace zelk
