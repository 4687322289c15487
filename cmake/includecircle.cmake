# No include circle among the files of one folder: a reader can then take its files one at a
# time, each leaning only on those it includes.
#
# The files of one class are one unit: a header and the .cpp of the same name, and a .cpp of its
# own role with no header of its name (the window's `tablemenu.cpp`), which belongs to the class
# of the first header of the folder it includes. A unit that includes another's header depends
# on it; the check fails when the dependencies go round.
#
# include()d: quorbel_no_include_circle(<target> <source dir>) makes the check a step that
# <target> depends on, so a build with such a circle fails.
#
# Run as a script, it is the check itself:
#   cmake -DQUORBEL_CIRCLE_SOURCES=<dir> [-DQUORBEL_CIRCLE_STAMP=<file>] -P includecircle.cmake
# An include is of the folder's own file when it names it beside the including file ("x.h") or
# by the folder's name ("ui/x.h").

function(quorbel_no_include_circle target source_dir)
    file(GLOB sources CONFIGURE_DEPENDS "${source_dir}/*.h" "${source_dir}/*.cpp")
    set(stamp "${CMAKE_CURRENT_BINARY_DIR}/${target}-circle.stamp")
    add_custom_command(OUTPUT "${stamp}"
        COMMAND "${CMAKE_COMMAND}" "-DQUORBEL_CIRCLE_SOURCES=${source_dir}"
                "-DQUORBEL_CIRCLE_STAMP=${stamp}" -P "${CMAKE_CURRENT_FUNCTION_LIST_FILE}"
        DEPENDS ${sources} "${CMAKE_CURRENT_FUNCTION_LIST_FILE}"
        COMMENT "Checking that the files of ${source_dir} include each other in no circle"
        VERBATIM)
    add_custom_target(${target}_circle DEPENDS "${stamp}")
    add_dependencies(${target} ${target}_circle)
endfunction()

if(NOT CMAKE_SCRIPT_MODE_FILE OR NOT CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    return()
endif()
cmake_minimum_required(VERSION 3.16)

if(NOT QUORBEL_CIRCLE_SOURCES OR NOT IS_DIRECTORY "${QUORBEL_CIRCLE_SOURCES}")
    message(FATAL_ERROR "QUORBEL_CIRCLE_SOURCES must name a directory")
endif()
set(dir "${QUORBEL_CIRCLE_SOURCES}")
get_filename_component(folder "${dir}" NAME)
file(GLOB names RELATIVE "${dir}" "${dir}/*.h" "${dir}/*.cpp")
list(SORT names)

# The folder's headers that a file includes, in order, as "header|line".
function(folder_includes name out)
    set(found "")
    file(STRINGS "${dir}/${name}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS lines)
        if(NOT line MATCHES "#[ \t]*include[ \t]*\"([^\"]+)\"")
            continue()
        endif()
        set(header "${CMAKE_MATCH_1}")
        string(REGEX REPLACE "^${folder}/" "" header "${header}")
        if(NOT header MATCHES "/" AND EXISTS "${dir}/${header}")
            string(STRIP "${line}" line)
            list(APPEND found "${header}|${line}")
        endif()
    endforeach()
    set(${out} "${found}" PARENT_SCOPE)
endfunction()

# Each file's unit.
foreach(name IN LISTS names)
    get_filename_component(base "${name}" NAME_WE)
    set(unit_of_${name} "${base}")
    if(name MATCHES "\\.cpp$" AND NOT EXISTS "${dir}/${base}.h")
        folder_includes("${name}" includes)
        if(includes)
            list(GET includes 0 first)
            string(REGEX REPLACE "\\.h\\|.*" "" owner "${first}")
            set(unit_of_${name} "${owner}")
        endif()
    endif()
endforeach()

# Dependencies as "from>to", each with the include that makes it.
set(units "")
set(edges "")
foreach(name IN LISTS names)
    set(from "${unit_of_${name}}")
    list(APPEND units "${from}")
    folder_includes("${name}" includes)
    foreach(entry IN LISTS includes)
        string(REGEX REPLACE "\\|.*" "" header "${entry}")
        string(REGEX REPLACE "^[^|]*\\|" "" line "${entry}")
        get_filename_component(to "${header}" NAME_WE)
        if(NOT to STREQUAL from)
            list(APPEND edges "${from}>${to}")
            list(APPEND because_${from}_${to} "${name}: ${line}")
        endif()
    endforeach()
endforeach()
list(REMOVE_DUPLICATES units)
list(REMOVE_DUPLICATES edges)

# Units that depend on no unit left, then units no unit left depends on, are taken away until
# none is: what is left goes round.
function(peel left side out)
    while(TRUE)
        set(kept "")
        foreach(unit IN LISTS left)
            foreach(edge IN LISTS edges)
                string(REGEX REPLACE ">.*" "" from "${edge}")
                string(REGEX REPLACE ".*>" "" to "${edge}")
                if(side STREQUAL "from" AND from STREQUAL unit AND to IN_LIST left)
                    list(APPEND kept "${unit}")
                    break()
                elseif(side STREQUAL "to" AND to STREQUAL unit AND from IN_LIST left)
                    list(APPEND kept "${unit}")
                    break()
                endif()
            endforeach()
        endforeach()
        list(LENGTH left before)
        list(LENGTH kept after)
        set(left "${kept}")
        if(after EQUAL before OR after EQUAL 0)
            break()
        endif()
    endwhile()
    set(${out} "${left}" PARENT_SCOPE)
endfunction()
peel("${units}" from left)
peel("${left}" to left)

if(left)
    set(shown "")
    foreach(edge IN LISTS edges)
        string(REGEX REPLACE ">.*" "" from "${edge}")
        string(REGEX REPLACE ".*>" "" to "${edge}")
        if(from IN_LIST left AND to IN_LIST left)
            foreach(reason IN LISTS because_${from}_${to})
                list(APPEND shown "  ${from} -> ${to}    ${reason}")
            endforeach()
        endif()
    endforeach()
    list(JOIN shown "\n" shown)
    message(FATAL_ERROR
        "${dir}: these files include each other in a circle:\n${shown}")
endif()
if(QUORBEL_CIRCLE_STAMP)
    file(TOUCH "${QUORBEL_CIRCLE_STAMP}")
endif()
