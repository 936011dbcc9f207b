#include "substitute_device.h"
