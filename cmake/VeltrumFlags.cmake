# Floating-point rules for everything built here, library and tests alike, so
# that values a test computes are rounded the way the library rounds them:
# no contraction into fused multiply-adds, and on 32-bit x86 doubles in SSE2
# (rounded once) while long double stays the 80-bit x87 format.
add_compile_options(-ffp-contract=off)

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i.86|x86|X86|AMD64|x86_64)$")
  set(VELTRUM_X86 ON)
else()
  set(VELTRUM_X86 OFF)
endif()
if(CMAKE_SIZEOF_VOID_P EQUAL 4 AND VELTRUM_X86)
  set(VELTRUM_X86_32 ON)
  add_compile_options(-msse2 -mfpmath=sse)
else()
  set(VELTRUM_X86_32 OFF)
endif()

# Warnings of everything built here (library, tests, hosts, program,
# benchmarks, fuzz targets): conversions that can lose a value's bits are
# reported; sign conversions of sizes and indices are not.  The test command
# builds with VELTRUM_WARNINGS_AS_ERRORS.
option(VELTRUM_WARNINGS_AS_ERRORS "Treat compiler warnings as errors" OFF)
function(veltrum_warning_flags target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wconversion -Wno-sign-conversion)
  if(VELTRUM_WARNINGS_AS_ERRORS)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# Flags of the library's own code.  errno is left alone (the square root of
# the search is a plain x87 instruction) and nothing can throw across the C
# interface.
#
# On Windows the stack is not reliably aligned for vector spills: 32-bit
# Windows promises 4 bytes, and 64-bit mingw cannot realign past 16.  The
# 32-bit build assumes 4-byte alignment on entry (GCC then realigns where a
# function needs more), and in both the assembler turns aligned vector moves
# into unaligned ones, which cost nothing on aligned data and cannot fault.
function(veltrum_library_flags target)
  target_compile_options(${target} PRIVATE
    -O2 -fno-math-errno -fno-exceptions -fno-rtti
    -fvisibility=hidden -fvisibility-inlines-hidden)
  veltrum_warning_flags(${target})
  if(WIN32)
    target_compile_options(${target} PRIVATE -Wa,-muse-unaligned-vector-move)
    if(VELTRUM_X86_32)
      target_compile_options(${target} PRIVATE -mincoming-stack-boundary=2)
    endif()
  endif()
endfunction()
