// Fixed capacities of the interpreter. Every bound the engine checks lives
// here; the longest image, a fact of the image format, comes from isa/.
#pragma once
#include <cstddef>
#include <cstdint>

#include "isa/image.h"

namespace rf2 {

// Bytes of the program buffer: the image plus the work areas after it.
constexpr int32_t kProgramBuffer = 32760;
static_assert(kMaxImage <= kProgramBuffer, "an image fits the program buffer");
// The result area starts this many bytes after the end of the image.
constexpr int32_t kLineAreaReserve = 2000;
// Printing fills the line area only below this buffer offset, so that a line
// feed and a terminating zero byte still fit.
constexpr int32_t kPrintBound = kProgramBuffer - 2;
// Zero bytes kept after the program buffer. A handler may leave pc up to 257
// bytes past the image end before the next dispatch rejects it, so the opcode
// byte there is always readable.
constexpr int32_t kCodeSlack = 512;

// Element table entries and backtrack stack entries of one step.
constexpr int32_t kTableEntries = 100;
constexpr int32_t kBacktrackEntries = 32;

// List memory: the initial block (four heads and 1020 free elements) and the
// size of every extension block.
constexpr uint32_t kInitialFree = 1020;
constexpr uint32_t kFixedHeads = 4;
constexpr uint32_t kExtension = 1024;
// Default upper bound on list memory, in elements. The run ends with
// completion code 2 when an extension would pass it. The real bound is this or
// half the physical memory, whichever is smaller (see list_memory.cpp).
constexpr uint32_t kDefaultElementBound = 1u << 28;
// When the address space does not allow the reservation for the bound (a
// low ulimit -v), list memory takes what it allows, halving the request,
// down to the initial block; a reduced reservation leaves at least this many
// bytes of address space for the rest of the run (file blocks, buffers).
constexpr size_t kAddressHeadroom = size_t(16) << 20;

// Built-in routine table slots.
constexpr int kRoutineSlots = 40;

// File blocks: buffer size and how many files a run may hold open at once.
constexpr int32_t kFileBlock = 4096;
constexpr int kMaxOpenFiles = 256;

}  // namespace rf2
