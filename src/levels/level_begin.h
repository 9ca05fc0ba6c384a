// Opens a level's target region: everything up to levels/level_end.h is
// compiled for the instruction set named by VELTRUM_LEVEL_TARGET (a GCC /
// clang target string, defined by the level's file; none for a level that is
// the build's baseline).  Only kernels_for() calls into such a region, and
// only on a CPU that has the level.  Include after every header the region
// uses and before the level's vocabulary; no include guard: once per file.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "common/ordered_arith.h"
#include "filters/filters.h"
#include "levels/level_kernels.h"
#include "search/window_prefilter.h"

#define VELTRUM_PRAGMA(text) _Pragma(#text)
#if defined(VELTRUM_LEVEL_TARGET)
#  if defined(__clang__)
#    define VELTRUM_TARGET_PUSH(features) \
         VELTRUM_PRAGMA(clang attribute push(__attribute__((target(features))), apply_to = function))
#    define VELTRUM_TARGET_POP VELTRUM_PRAGMA(clang attribute pop)
#  else
#    define VELTRUM_TARGET_PUSH(features) VELTRUM_PRAGMA(GCC push_options) VELTRUM_PRAGMA(GCC target(features))
#    define VELTRUM_TARGET_POP VELTRUM_PRAGMA(GCC pop_options)
#  endif
VELTRUM_TARGET_PUSH(VELTRUM_LEVEL_TARGET)
#endif

// Entry points of a level (the functions its table holds) realign the stack
// on 32-bit x86, where a caller may leave it at 4 bytes (32-bit Windows
// promises no more), before any vector register is spilled.
#if defined(__i386__)
#  define VELTRUM_LEVEL_ENTRY __attribute__((force_align_arg_pointer))
#else
#  define VELTRUM_LEVEL_ENTRY
#endif
