// ProcessPlayerQueries: runs the query callback of every Player whose pending statement has a
// completion. Main thread only, once per main-loop pass right after ZELKDatabase::Update.
#pragma once

namespace zelk {

class PlayerMap;
class ZELKDatabase;

void ProcessPlayerQueries(PlayerMap& players, ZELKDatabase& database);

}  // namespace zelk
