# The version is project()'s.  The version macros of include/veltrum.h and
# the Python package's __version__ (which its pyproject.toml reads) must name
# it: a release that changes one without the other stops at configure time.
file(STRINGS ${PROJECT_SOURCE_DIR}/include/veltrum.h version_lines
     REGEX "^#define VELTRUM_VER(SION|NUM) ")
set(header_version "")
set(header_vernum "")
foreach(line IN LISTS version_lines)
  if(line MATCHES "^#define VELTRUM_VERSION \"([^\"]*)\"")
    set(header_version ${CMAKE_MATCH_1})
  elseif(line MATCHES "^#define VELTRUM_VERNUM (0x[0-9a-fA-F]+)")
    math(EXPR header_vernum "${CMAKE_MATCH_1}" OUTPUT_FORMAT DECIMAL)
  endif()
endforeach()
math(EXPR project_vernum
     "(${PROJECT_VERSION_MAJOR} << 16) | (${PROJECT_VERSION_MINOR} << 8) | ${PROJECT_VERSION_PATCH}")
if(NOT header_version STREQUAL PROJECT_VERSION OR NOT header_vernum EQUAL project_vernum)
  message(FATAL_ERROR "include/veltrum.h says version ${header_version} (VELTRUM_VERNUM "
                      "${header_vernum}), the project ${PROJECT_VERSION} (${project_vernum})")
endif()

file(STRINGS ${PROJECT_SOURCE_DIR}/python/veltrum/__init__.py python_version_line
     REGEX "^__version__ = ")
if(NOT python_version_line MATCHES "^__version__ = \"([^\"]*)\"$" OR NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "python/veltrum/__init__.py says ${python_version_line}, the project ${PROJECT_VERSION}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/include/veltrum.h ${PROJECT_SOURCE_DIR}/python/veltrum/__init__.py)
