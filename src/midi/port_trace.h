// The device stage in the trace: how many inputs were counted, which ports
// were opened, which passed over, and why.
#pragma once

#include <cstdint>

#include "shared/trace.h"

void TraceInputsCounted(std::uint32_t listed, std::uint32_t counted, const char* named);
void TraceOutputChoice(std::uint32_t index, const char* why);
void TracePortOpened(const char* direction, std::uint32_t index, const char* name);
void TracePortPassedOver(const char* direction, std::uint32_t index, const char* name, const char* why);
