// Closes the target region that levels/level_begin.h opened.
#if defined(VELTRUM_LEVEL_TARGET)
VELTRUM_TARGET_POP
#  undef VELTRUM_TARGET_PUSH
#  undef VELTRUM_TARGET_POP
#endif
#undef VELTRUM_PRAGMA
#undef VELTRUM_LEVEL_ENTRY
