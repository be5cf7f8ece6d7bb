# The Windows build, cross-compiled with mingw-w64 (toolchain files in cmake/).
# Fieldscope.hem itself, then the stand-ins that play the platform under Wine.
include(${CMAKE_CURRENT_LIST_DIR}/WindowsModule.cmake)
option(FIELDSCOPE_WINDOWS_STANDINS "Build the Windows stand-ins that run the module under Wine" ON)
if(FIELDSCOPE_WINDOWS_STANDINS AND EXISTS ${CMAKE_SOURCE_DIR}/standins/win32/CMakeLists.txt)
    add_subdirectory(standins/win32)
endif()
