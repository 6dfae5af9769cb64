// zelk-gameserver: the game server process.
#include "app/GameServerMain.h"

int main(int argc, char** argv) { return zelk::GameServerMain(argc, argv); }
