# What a release holds, and its packages (`cpack` in a build tree).
#
# Linux build: a .tar.gz and a Debian .deb of the library, its header, CMake
# and pkg-config files, the program with its manual page, and the Python
# package.  64-bit Windows build: a .zip of veltrum.exe, the 64-bit DLL, the
# 32-bit Veltrum.dll with its .def and import library (taken from the 32-bit
# build VELTRUM_WIN32_BUILD, which must be built first), the header and the
# README.
include(GNUInstallDirs)

if(TARGET veltrum_cli AND NOT WIN32)
  # The program finds its library in ../lib wherever the tree is unpacked
  # (the .tar.gz) or installed (/usr in the .deb).
  set_target_properties(veltrum_cli PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
  install(TARGETS veltrum_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # The manual page, from its one source (docs/veltrum.1.md), by pandoc when
  # there is one: a build of the library or the program needs no document
  # converter; the release packages do (cmake/debian/generators.cmake.in).
  find_program(VELTRUM_PANDOC pandoc)
  if(VELTRUM_PANDOC)
    set(manual ${PROJECT_BINARY_DIR}/man/veltrum.1)
    add_custom_command(OUTPUT ${manual} ${manual}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
      COMMAND ${VELTRUM_PANDOC} --standalone --from markdown-smart --to man
              --metadata footer=veltrum\ ${PROJECT_VERSION}
              ${PROJECT_SOURCE_DIR}/docs/veltrum.1.md --output ${manual}
      COMMAND gzip -9 -n -k -f ${manual}
      DEPENDS ${PROJECT_SOURCE_DIR}/docs/veltrum.1.md
      COMMENT "Manual page veltrum(1)" VERBATIM)
    add_custom_target(manual ALL DEPENDS ${manual})
    install(FILES ${manual}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  else()
    message(STATUS "pandoc not found: the manual page veltrum(1) is skipped")
    set(VELTRUM_MANUAL_SKIPPED ON)
  endif()
endif()

set(CPACK_PACKAGE_NAME veltrum)
set(CPACK_PACKAGE_VENDOR "Veltrum")
set(CPACK_PACKAGE_CONTACT "Veltrum developers <veltrum@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "exact price-series routines and a historical-analog finder")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_IGNORE_FILES "/build/;/\\\\.git/")

if(WIN32)
  # Both DLLs are Veltrum.dll: each in its own folder.
  set(zip windows_zip)
  if(VELTRUM_X86_32)
    install(TARGETS veltrum RUNTIME DESTINATION x86 COMPONENT ${zip} EXCLUDE_FROM_ALL
                            ARCHIVE DESTINATION x86 COMPONENT ${zip} EXCLUDE_FROM_ALL)
    install(FILES ${PROJECT_SOURCE_DIR}/src/interface/veltrum_x86.def DESTINATION x86
            RENAME Veltrum.def COMPONENT ${zip} EXCLUDE_FROM_ALL)
  else()
    install(TARGETS veltrum RUNTIME DESTINATION x64 COMPONENT ${zip} EXCLUDE_FROM_ALL
                            ARCHIVE DESTINATION x64 COMPONENT ${zip} EXCLUDE_FROM_ALL)
    if(TARGET veltrum_cli)
      install(TARGETS veltrum_cli RUNTIME DESTINATION . COMPONENT ${zip} EXCLUDE_FROM_ALL)
    endif()
    install(FILES ${PROJECT_SOURCE_DIR}/include/veltrum.h DESTINATION include
            COMPONENT ${zip} EXCLUDE_FROM_ALL)
    install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION . COMPONENT ${zip} EXCLUDE_FROM_ALL)
    set(VELTRUM_WIN32_BUILD ${PROJECT_SOURCE_DIR}/build/win32 CACHE PATH
        "The built 32-bit Windows tree whose Veltrum.dll the .zip carries")
    set(CPACK_GENERATOR ZIP)
    set(CPACK_PACKAGE_FILE_NAME veltrum-${PROJECT_VERSION}-windows)
    set(CPACK_INSTALL_CMAKE_PROJECTS
        "${VELTRUM_WIN32_BUILD};Veltrum;${zip};/" "${PROJECT_BINARY_DIR};Veltrum;${zip};/")
    include(CPack)
  endif()
elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT CMAKE_CROSSCOMPILING)
  set(debian ${PROJECT_SOURCE_DIR}/cmake/debian)
  set(doc ${CMAKE_INSTALL_DATADIR}/doc/veltrum)
  string(TIMESTAMP VELTRUM_RELEASE_DATE "%a, %d %b %Y 00:00:00 +0000" UTC)
  configure_file(${debian}/changelog.in ${PROJECT_BINARY_DIR}/debian/changelog @ONLY)
  configure_file(${debian}/shlibs.in ${PROJECT_BINARY_DIR}/debian/shlibs @ONLY)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/debian/changelog.gz
    COMMAND gzip -9 -n -k -f ${PROJECT_BINARY_DIR}/debian/changelog
    DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog VERBATIM)
  add_custom_target(debian_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog.gz)
  install(FILES ${debian}/copyright ${PROJECT_BINARY_DIR}/debian/changelog.gz DESTINATION ${doc})

  # The Python package of the .deb (see cmake/debian/generators.cmake.in).
  if(TARGET veltrum_analogs)
    set(site lib/python3/dist-packages/veltrum)
    install(DIRECTORY ${PROJECT_SOURCE_DIR}/python/veltrum/ DESTINATION ${site}
            COMPONENT debian_python EXCLUDE_FROM_ALL
            FILES_MATCHING PATTERN "*.py" PATTERN "__pycache__" EXCLUDE)
    install(TARGETS veltrum_analogs LIBRARY DESTINATION ${site} NAMELINK_SKIP
            COMPONENT debian_python EXCLUDE_FROM_ALL)
  endif()

  set(CPACK_GENERATOR "TGZ;DEB")
  set(CPACK_PACKAGE_FILE_NAME veltrum-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR})
  configure_file(${debian}/generators.cmake.in ${PROJECT_BINARY_DIR}/debian/generators.cmake @ONLY)
  set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/debian/generators.cmake)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION science)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "python3, python3-numpy")
  # The library's shlibs and the ldconfig trigger, instead of CPack's scripts, and
  # the Python package's byte code compiled at install and removed before removal.
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian/shlibs ${debian}/triggers
      ${debian}/postinst ${debian}/prerm)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  # Below the summary line (CPACK_PACKAGE_DESCRIPTION_SUMMARY):
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "The Veltrum library (libveltrum, its header, CMake and pkg-config files),
the veltrum program that finds the historical analogs of a price series,
with its manual page, and the Python package veltrum.")
  include(CPack)
endif()
