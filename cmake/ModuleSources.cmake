# The module's sources: one core for both systems, with thin layers per
# system. A file's layer is its name: files ending in _posix.cpp and the
# folder ui/posix/ are the Linux layer (run on the desktop stand-in), files
# ending in _win.cpp and the folder ui/win32/ the Windows layer; everything
# else in the module's folders is core. host/system_layer.h lists what a
# layer supplies.
set(FIELDSCOPE_MODULE_DIRS host module bridges stream numbers output ui)
set(FIELDSCOPE_POSIX_PATTERN "(_posix\\.cpp|/ui/posix/[^/]+\\.cpp)$")
set(FIELDSCOPE_WIN_PATTERN "(_win\\.cpp|/ui/win32/[^/]+\\.cpp)$")
set(FIELDSCOPE_MODULE_SOURCES)
foreach(dir ${FIELDSCOPE_MODULE_DIRS})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
    list(APPEND FIELDSCOPE_MODULE_SOURCES ${found})
endforeach()
# A file for one system ends in _posix.cpp or _win.cpp, or lies in ui/posix/
# or ui/win32/; any other system's name, or any other subfolder, would put
# the file into the core of every build unnoticed.
foreach(source ${FIELDSCOPE_MODULE_SOURCES})
    file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${source})
    if(relative MATCHES "_(linux|unix|darwin|mac|macos|osx|bsd|windows|win32|win64|mingw|msvc|gtk|x11|term|desktop)\\.cpp$"
       OR (relative MATCHES "^[^/]+/[^/]+/" AND NOT relative MATCHES "^ui/(posix|win32)/[^/]+$"))
        message(FATAL_ERROR "Per-system files end in _posix.cpp or _win.cpp, or lie in ui/posix/ or ui/win32/; "
                            "rename or move: ${relative}")
    endif()
endforeach()
set(FIELDSCOPE_MODULE_POSIX_SOURCES ${FIELDSCOPE_MODULE_SOURCES})
set(FIELDSCOPE_MODULE_WIN_SOURCES ${FIELDSCOPE_MODULE_SOURCES})
list(FILTER FIELDSCOPE_MODULE_POSIX_SOURCES INCLUDE REGEX "${FIELDSCOPE_POSIX_PATTERN}")
list(FILTER FIELDSCOPE_MODULE_WIN_SOURCES INCLUDE REGEX "${FIELDSCOPE_WIN_PATTERN}")
list(FILTER FIELDSCOPE_MODULE_SOURCES EXCLUDE REGEX "${FIELDSCOPE_POSIX_PATTERN}")
list(FILTER FIELDSCOPE_MODULE_SOURCES EXCLUDE REGEX "${FIELDSCOPE_WIN_PATTERN}")
# The module sees its own folders and the shared protocol headers; the
# stand-ins, the command and the tests see only interfaces/.
set(FIELDSCOPE_MODULE_INCLUDES interfaces ${FIELDSCOPE_MODULE_DIRS})
