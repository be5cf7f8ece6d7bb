// One run of a template over the file open in the host.
#pragma once

#include <stdint.h>

#include "host_interface.h"

int32_t InvocationEntry(InvocationRecord* record);
