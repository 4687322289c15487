# The upload library's boundary: nothing under upload/ may reach Qt Gui, Qt Widgets or the
# window's code, by an #include or by what the library links.
#
# include()d: quorbel_upload_boundary(<target> <source dir>) makes the check a step that
# <target> depends on, so a build with such an include fails.
#
# Run as a script, it is the check itself:
#   cmake -DQUORBEL_BOUNDARY_SOURCES=<dir> -DQUORBEL_BOUNDARY_FORBIDDEN=<dir;dir...>
#         [-DQUORBEL_BOUNDARY_LINKS=<file>] [-DQUORBEL_BOUNDARY_STAMP=<file>]
#         -P uploadboundary.cmake
# FORBIDDEN names include directories (Qt's QtGui and QtWidgets, the window's ui/ and app/):
# an include of <Dir/...> or of a header that lives in one of them is a violation. LINKS is a
# file holding the target's link libraries (a CMake list); STAMP is touched when all is well.

# Another layer's check (cmake/locationboundary.cmake) passes its own pattern and rule.
if(NOT DEFINED QUORBEL_BOUNDARY_LINK_PATTERN)
    set(QUORBEL_BOUNDARY_LINK_PATTERN "^(Qt5::Gui|Qt5::Widgets|quorbel_ui)$|Qt5?Gui|Qt5?Widgets")
endif()
if(NOT DEFINED QUORBEL_BOUNDARY_RULE)
    set(QUORBEL_BOUNDARY_RULE "is the upload library, on Qt Core and libcurl only; these reach Qt Gui, Qt Widgets or the window")
endif()
set(QUORBEL_BOUNDARY_SOURCE_GLOBS *.h *.hh *.hpp *.c *.cc *.cpp *.cxx *.in *.inc *.ipp)

function(quorbel_upload_boundary target source_dir)
    set(forbidden "")
    foreach(module Gui Widgets)
        foreach(dir IN LISTS Qt5${module}_INCLUDE_DIRS)
            if(dir MATCHES "/Qt${module}/?$")
                list(APPEND forbidden "${dir}")
            endif()
        endforeach()
    endforeach()
    list(APPEND forbidden "${PROJECT_SOURCE_DIR}/ui" "${PROJECT_SOURCE_DIR}/app")
    list(REMOVE_DUPLICATES forbidden)
    # Tests run the same check on files of their own.
    set_property(GLOBAL PROPERTY QUORBEL_UPLOAD_FORBIDDEN_INCLUDES "${forbidden}")

    quorbel_boundary_step(${target} "${source_dir}" "${forbidden}"
        "${QUORBEL_BOUNDARY_LINK_PATTERN}" "${QUORBEL_BOUNDARY_RULE}"
        "Checking that ${target} reaches neither Qt Gui nor Qt Widgets")
endfunction()

# The build step that runs this script on <source dir> and on <target>'s links before <target>
# builds; a layer's own check gives its forbidden set, link pattern and rule. Further
# arguments are files the step depends on besides its sources and this script.
function(quorbel_boundary_step target source_dir forbidden pattern rule comment)
    set(globs "")
    foreach(glob IN LISTS QUORBEL_BOUNDARY_SOURCE_GLOBS)
        list(APPEND globs "${source_dir}/${glob}")
    endforeach()
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${globs})
    set(links "${CMAKE_CURRENT_BINARY_DIR}/${target}-links.txt")
    # Evaluated once every CMakeLists has run, so a link added anywhere is seen.
    file(GENERATE OUTPUT "${links}" CONTENT "$<TARGET_PROPERTY:${target},LINK_LIBRARIES>")
    set(stamp "${CMAKE_CURRENT_BINARY_DIR}/${target}-boundary.stamp")
    add_custom_command(OUTPUT "${stamp}"
        COMMAND "${CMAKE_COMMAND}" "-DQUORBEL_BOUNDARY_SOURCES=${source_dir}"
                "-DQUORBEL_BOUNDARY_FORBIDDEN=${forbidden}" "-DQUORBEL_BOUNDARY_LINKS=${links}"
                "-DQUORBEL_BOUNDARY_LINK_PATTERN=${pattern}" "-DQUORBEL_BOUNDARY_RULE=${rule}"
                "-DQUORBEL_BOUNDARY_STAMP=${stamp}" -P "${CMAKE_CURRENT_FUNCTION_LIST_FILE}"
        DEPENDS ${sources} "${links}" "${CMAKE_CURRENT_FUNCTION_LIST_FILE}" ${ARGN}
        COMMENT "${comment}"
        VERBATIM)
    add_custom_target(${target}_boundary DEPENDS "${stamp}")
    add_dependencies(${target} ${target}_boundary)
endfunction()

if(NOT CMAKE_SCRIPT_MODE_FILE OR NOT CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    return()
endif()
cmake_minimum_required(VERSION 3.16)

if(NOT QUORBEL_BOUNDARY_SOURCES OR NOT IS_DIRECTORY "${QUORBEL_BOUNDARY_SOURCES}")
    message(FATAL_ERROR "QUORBEL_BOUNDARY_SOURCES must name a directory")
endif()
if(NOT QUORBEL_BOUNDARY_FORBIDDEN)
    message(FATAL_ERROR "QUORBEL_BOUNDARY_FORBIDDEN must name the forbidden include directories")
endif()

# Every header name in a forbidden directory, and the directory's own name as a prefix.
set(forbidden_prefixes "")
set(forbidden_headers "")
foreach(dir IN LISTS QUORBEL_BOUNDARY_FORBIDDEN)
    if(NOT IS_DIRECTORY "${dir}")
        message(FATAL_ERROR "forbidden include directory not found: ${dir}")
    endif()
    get_filename_component(prefix "${dir}" NAME)
    list(APPEND forbidden_prefixes "${prefix}")
    file(GLOB names RELATIVE "${dir}" "${dir}/*")
    foreach(name IN LISTS names)
        if(NOT IS_DIRECTORY "${dir}/${name}" AND (name MATCHES "^Q" OR name MATCHES "\\.h$"))
            list(APPEND forbidden_headers "${name}")
        endif()
    endforeach()
endforeach()

set(globs "")
foreach(glob IN LISTS QUORBEL_BOUNDARY_SOURCE_GLOBS)
    list(APPEND globs "${QUORBEL_BOUNDARY_SOURCES}/${glob}")
endforeach()
file(GLOB_RECURSE sources ${globs})

set(violations "")
foreach(source IN LISTS sources)
    get_filename_component(source_dir "${source}" DIRECTORY)
    file(STRINGS "${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
    foreach(line IN LISTS includes)
        if(NOT line MATCHES "#[ \t]*include[ \t]*([<\"])([^>\"]+)[>\"]")
            continue()
        endif()
        set(quoted "${CMAKE_MATCH_1}")
        set(header "${CMAKE_MATCH_2}")
        # A quoted include found beside the including file is that file's neighbour.
        if(quoted STREQUAL "\"" AND EXISTS "${source_dir}/${header}")
            continue()
        endif()
        string(REGEX REPLACE "/.*" "" first "${header}")
        get_filename_component(last "${header}" NAME)
        if(first IN_LIST forbidden_prefixes OR last IN_LIST forbidden_headers)
            file(RELATIVE_PATH shown "${QUORBEL_BOUNDARY_SOURCES}" "${source}")
            string(STRIP "${line}" line)
            list(APPEND violations "  ${shown}: ${line}")
        endif()
    endforeach()
endforeach()

if(QUORBEL_BOUNDARY_LINKS)
    file(READ "${QUORBEL_BOUNDARY_LINKS}" links)
    string(STRIP "${links}" links)
    foreach(library IN LISTS links)
        if(library MATCHES "${QUORBEL_BOUNDARY_LINK_PATTERN}")
            list(APPEND violations "  links ${library}")
        endif()
    endforeach()
endif()

if(violations)
    list(JOIN violations "\n" shown)
    message(FATAL_ERROR
        "${QUORBEL_BOUNDARY_SOURCES} ${QUORBEL_BOUNDARY_RULE}:\n${shown}")
endif()
if(QUORBEL_BOUNDARY_STAMP)
    file(TOUCH "${QUORBEL_BOUNDARY_STAMP}")
endif()
