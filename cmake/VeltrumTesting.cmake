# Testing, with a time limit on every test that sets none of its own: a hung
# test (a debugger waiting on a crash, a stuck emulator) fails the run instead
# of stalling it.  CTest's module writes the limit where ctest reads it; its
# dashboard targets are left out.
set(DART_TESTING_TIMEOUT 300 CACHE STRING "Time limit of a test without its own, in seconds")
set_property(GLOBAL PROPERTY CTEST_TARGETS_ADDED 1)
include(CTest)
enable_testing()
