# Fieldscope.hem: the module as the hex editor loads it. Built with one of the
# mingw-w64 toolchain files in this folder, for i686 (the artifact) or x86_64
# (the build that runs under Wine).
enable_language(RC)

set(FIELDSCOPE_SOURCE_CACHE "" CACHE PATH
    "Folder filled by scripts/fetch-sources (holds the lua5.1-*/ and scite-*/ source trees)")

file(GLOB fieldscope_lua_trees LIST_DIRECTORIES true "${FIELDSCOPE_SOURCE_CACHE}/lua5.1-[0-9]*")
list(LENGTH fieldscope_lua_trees fieldscope_lua_tree_count)
if(NOT FIELDSCOPE_SOURCE_CACHE OR NOT fieldscope_lua_tree_count EQUAL 1)
    message(FATAL_ERROR "Expected one lua5.1-* source tree in FIELDSCOPE_SOURCE_CACHE "
                        "('${FIELDSCOPE_SOURCE_CACHE}'); run scripts/fetch-sources CACHE first")
endif()
set(FIELDSCOPE_LUA_SOURCE_DIR "${fieldscope_lua_trees}/src" CACHE INTERNAL "Lua 5.1 sources")

# The module sees only the three public headers that give the API's types and
# macros, never the interpreter's own headers; it links no Lua at all.
set(fieldscope_lua_headers "${CMAKE_BINARY_DIR}/lua-headers")
foreach(header lua.h lauxlib.h luaconf.h)
    configure_file("${FIELDSCOPE_LUA_SOURCE_DIR}/${header}" "${fieldscope_lua_headers}/${header}" COPYONLY)
endforeach()

# The abort button's icon is drawn by our own script at build time.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(fieldscope_icon "${CMAKE_CURRENT_BINARY_DIR}/resources/abort.ico")
add_custom_command(OUTPUT "${fieldscope_icon}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_CURRENT_BINARY_DIR}/resources"
    COMMAND Python3::Interpreter "${CMAKE_SOURCE_DIR}/ui/win32/make_icon.py" "${fieldscope_icon}"
    DEPENDS "${CMAKE_SOURCE_DIR}/ui/win32/make_icon.py"
    COMMENT "Drawing the abort icon")
set(fieldscope_rc "${CMAKE_SOURCE_DIR}/ui/win32/resources.rc")
set_source_files_properties("${fieldscope_rc}" PROPERTIES
    OBJECT_DEPENDS "${fieldscope_icon};${CMAKE_SOURCE_DIR}/ui/win32/resource_ids.h")

add_library(module MODULE ${FIELDSCOPE_MODULE_SOURCES} ${FIELDSCOPE_MODULE_WIN_SOURCES} "${fieldscope_rc}"
            "${CMAKE_SOURCE_DIR}/module/exports.def")
set_target_properties(module PROPERTIES OUTPUT_NAME Fieldscope PREFIX "" SUFFIX ".hem")
target_include_directories(module PRIVATE ${FIELDSCOPE_MODULE_INCLUDES} ui/win32 "${fieldscope_lua_headers}"
                           "${CMAKE_CURRENT_BINARY_DIR}/resources")
# The C and C++ run-times are linked in: the module needs no DLL beside it
# other than Windows' own.
target_link_options(module PRIVATE -static -static-libgcc -static-libstdc++ -s)
target_link_libraries(module PRIVATE comctl32 shlwapi)

# Checks of the built module. The file check reads Fieldscope.hem itself; the
# load test runs it (through Wine when the toolchain names an emulator).
enable_testing()
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(fieldscope_machine i386)
else()
    set(fieldscope_machine amd64)
endif()
add_test(NAME hem_file_check
         COMMAND "${CMAKE_SOURCE_DIR}/scripts/check-hem" --machine ${fieldscope_machine} $<TARGET_FILE:module>)
add_test(NAME hem_file_check_catches_faults
         COMMAND Python3::Interpreter "${CMAKE_SOURCE_DIR}/tests/hem/check_hem_catches.py" $<TARGET_FILE:module>
                 ${fieldscope_machine})

add_executable(load_hem tests/hem/load_hem.cpp)
target_include_directories(load_hem PRIVATE interfaces)
target_link_options(load_hem PRIVATE -static -static-libgcc -static-libstdc++)
add_dependencies(load_hem module)
if(CMAKE_CROSSCOMPILING_EMULATOR)
    add_test(NAME hem_loads COMMAND load_hem $<TARGET_FILE:module>)
endif()
