# The product's size limits: no file over 400 lines, no function over 60.
#
#   cmake -DQUORBEL_SIZE_DIRS=<dir;dir...> -P sizelimits.cmake
#
# Every .h and .cpp directly in each directory counts. A function is a body whose braces stand
# alone at the start of a line, as clang-format lays out a function at namespace scope; a class,
# struct, enum or namespace laid out so is not one.
cmake_minimum_required(VERSION 3.16)

set(max_file_lines 400)
set(max_function_lines 60)

if(NOT QUORBEL_SIZE_DIRS)
    message(FATAL_ERROR "QUORBEL_SIZE_DIRS must name the folders to check")
endif()

set(violations "")
foreach(dir IN LISTS QUORBEL_SIZE_DIRS)
    if(NOT IS_DIRECTORY "${dir}")
        message(FATAL_ERROR "no such folder: ${dir}")
    endif()
    file(GLOB sources "${dir}/*.h" "${dir}/*.cpp")
    foreach(source IN LISTS sources)
        get_filename_component(folder "${dir}" NAME)
        get_filename_component(name "${source}" NAME)
        set(shown "${folder}/${name}")
        file(STRINGS "${source}" lines ENCODING UTF-8)
        list(LENGTH lines count)
        if(count GREATER max_file_lines)
            list(APPEND violations "  ${shown}: ${count} lines")
        endif()
        set(number 0)
        set(start 0)
        set(previous "")
        foreach(line IN LISTS lines)
            math(EXPR number "${number} + 1")
            if(line STREQUAL "{" AND NOT previous MATCHES "^(class|struct|enum|namespace|union) ")
                set(start ${number})
                set(signature "${previous}")
            elseif(line MATCHES "^}" AND start GREATER 0)
                math(EXPR body "${number} - ${start} - 1")
                if(body GREATER max_function_lines)
                    string(REPLACE "\\;" ";" signature "${signature}")
                    list(APPEND violations "  ${shown}:${start}: ${body} lines: ${signature}")
                endif()
                set(start 0)
            endif()
            set(previous "${line}")
        endforeach()
    endforeach()
endforeach()

if(violations)
    list(JOIN violations "\n" shown)
    message(FATAL_ERROR "over ${max_file_lines} lines a file or ${max_function_lines} a function:\n"
                        "${shown}")
endif()
message(STATUS "size limits kept")
