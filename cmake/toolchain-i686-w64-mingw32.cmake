# Cross-compile for 32-bit Windows with mingw-w64: the artifact.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(_triple i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)

# No emulator: this kernel runs no 32-bit Windows code, so the 32-bit build is
# built and inspected (scripts/check-hem), not run.
