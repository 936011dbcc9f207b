#include "protocol/handshake.h"
bool RunHandshake(const WorkingState&) { return false; }
