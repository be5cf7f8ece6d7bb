# Cross-compile for 64-bit Windows with mingw-w64: the same sources, run
# under Wine.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(_triple x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)

# ctest runs the .exe files through Wine when the runner is there.
if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/../scripts/run-under-wine)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/run-under-wine)
endif()
