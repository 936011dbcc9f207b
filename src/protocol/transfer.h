#pragma once

#include "kit/kit_image.h"

// Streams every record of the image to the device; true when the update finished.
bool TransferKitImage(const KitImage& image);
