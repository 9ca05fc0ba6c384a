# Installation: the header, the shared library (on Windows Veltrum.dll in bin/
# and its import library Veltrum.lib in lib/), a CMake package
# (find_package(Veltrum) -> Veltrum::veltrum) and a pkg-config file.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

if(WIN32)
  # Consumers import the routines from the DLL; the name MSVC and mingw both find.
  target_compile_definitions(veltrum INTERFACE VELTRUM_DLL_IMPORT)
  set_target_properties(veltrum PROPERTIES IMPORT_SUFFIX ".lib")
  set(VELTRUM_PC_CFLAGS " -DVELTRUM_DLL_IMPORT")
  set(VELTRUM_PC_LIB "Veltrum")
else()
  set(VELTRUM_PC_CFLAGS "")
  set(VELTRUM_PC_LIB "veltrum")
endif()

install(TARGETS veltrum EXPORT VeltrumTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/veltrum.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

set(VELTRUM_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Veltrum)
install(EXPORT VeltrumTargets NAMESPACE Veltrum:: DESTINATION ${VELTRUM_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/VeltrumConfig.cmake.in
  ${PROJECT_BINARY_DIR}/VeltrumConfig.cmake INSTALL_DESTINATION ${VELTRUM_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/VeltrumConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/VeltrumConfig.cmake ${PROJECT_BINARY_DIR}/VeltrumConfigVersion.cmake
  DESTINATION ${VELTRUM_CMAKE_DIR})

# The .pc file finds its prefix from where it lies, so the tree can move.
set(pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH VELTRUM_PC_UP /${pc_dir} /)
string(REGEX REPLACE "/$" "" VELTRUM_PC_UP "${VELTRUM_PC_UP}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/veltrum.pc.in ${PROJECT_BINARY_DIR}/veltrum.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/veltrum.pc DESTINATION ${pc_dir})
