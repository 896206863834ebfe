// Switch dispatch, which any compiler builds: the loop of dispatch_loop.h as
// one switch over the opcode byte. Part of dispatch.h.
#pragma once

#define vmdispatch(x) switch (x)
#define vmcase(handler) case kOps[OPI_##handler].byte:
#define vmdefault default:
#define vmbreak break

#include "engine/dispatch_loop.h"
