// Computed-goto dispatch (GCC and clang): the loop of dispatch_loop.h with a
// label for every handler, each ending with its own copy of the fetch and
// jump. Part of dispatch.h.
#pragma once
#if !defined(__GNUC__)
#error "computed-goto dispatch needs the labels-as-values extension of GCC and clang"
#endif

#define vmdispatch(x) goto* targets[kDispatchIndex[x]];
#define vmcase(handler) L_##handler:
#define vmdefault \
  L_none:
#define vmbreak     \
  if (st == Go) {   \
    ++m.ip;         \
    FETCH;          \
    vmdispatch(op); \
  }                 \
  goto status

#include "engine/dispatch_loop.h"
