#include "protocol/transfer.h"
bool TransferKitImage(const WorkingState&) { return false; }
