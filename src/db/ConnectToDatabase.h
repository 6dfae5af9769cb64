// Start-up connection of the database pool with the configured retries. Main thread only,
// during start-up; the caller has begun the core log's "ZELK Database..." step.
#pragma once

namespace zelk {

class LogFile;
class ZELKDatabase;
struct Settings;
struct ProcessFlags;

// Tries ConnectToDb up to MaxRetryConnects + 1 times (fewer if the stop flag is set), writing
// "Trying again..." after each failed attempt. Ends the core log's step with Ok or Fail.
bool ConnectToDatabase(const Settings& settings, LogFile& coreLog, const ProcessFlags& flags, ZELKDatabase& database);

// One attempt: opens the pool with the configured host, user, password, database name, port
// and MaxPipes. A failure is logged on the core log with the password masked.
bool ConnectToDb(const Settings& settings, LogFile& coreLog, ZELKDatabase& database);

}  // namespace zelk
