// The driver's working state: fixed storage for the whole run, handed to each
// stage as the part it uses.
#pragma once

#include <cstdint>

#include "kit/kit_file.h"
#include "kit/kit_image.h"

struct WorkingState {
  char KitFileName[kKitFileNameSize];
  KitImage image;
  std::uint8_t ModelCode;
  FileStamp kitStamp;  // the kit file as it was read
  bool kitStamped;
};
