# The module's sources: one core for both systems, with thin layers per
# system (files ending in _posix or _win, and the ui/term and ui/win32 folders).
set(FIELDSCOPE_MODULE_DIRS module bridges stream numbers output ui)
set(FIELDSCOPE_MODULE_SOURCES)
foreach(dir ${FIELDSCOPE_MODULE_DIRS})
    file(GLOB found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
    list(APPEND FIELDSCOPE_MODULE_SOURCES ${found})
endforeach()
set(FIELDSCOPE_MODULE_POSIX_SOURCES ${FIELDSCOPE_MODULE_SOURCES})
set(FIELDSCOPE_MODULE_WIN_SOURCES ${FIELDSCOPE_MODULE_SOURCES})
# A file for one system ends in _posix.cpp or _win.cpp; any other system's
# name there would put the file into the core of every build unnoticed.
set(misnamed ${FIELDSCOPE_MODULE_SOURCES})
list(FILTER misnamed INCLUDE REGEX "_(linux|unix|darwin|mac|macos|osx|bsd|windows|win32|win64|mingw|msvc|gtk|x11|term)\\.cpp$")
if(misnamed)
    message(FATAL_ERROR "Per-system files end in _posix.cpp or _win.cpp; rename: ${misnamed}")
endif()
list(FILTER FIELDSCOPE_MODULE_SOURCES EXCLUDE REGEX "_(posix|win)\\.cpp$")
list(FILTER FIELDSCOPE_MODULE_POSIX_SOURCES INCLUDE REGEX "_posix\\.cpp$")
list(FILTER FIELDSCOPE_MODULE_WIN_SOURCES INCLUDE REGEX "_win\\.cpp$")
file(GLOB term_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/ui/term/*.cpp)
file(GLOB win32_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/ui/win32/*.cpp)
list(APPEND FIELDSCOPE_MODULE_POSIX_SOURCES ${term_sources})
list(APPEND FIELDSCOPE_MODULE_WIN_SOURCES ${win32_sources})
# The module sees its own folders and the shared protocol headers; the
# stand-ins, the command and the tests see only interfaces/.
set(FIELDSCOPE_MODULE_INCLUDES interfaces ${FIELDSCOPE_MODULE_DIRS})
