# The location library's boundary: nothing under location/ may reach Qt Gui, Widgets, Network
# or Sql, libcurl, the upload library or the window, by an #include or by what it links. The
# check itself is uploadboundary.cmake's script, given this layer's forbidden set.
#
# include()d: quorbel_location_boundary(<target> <source dir>) makes the check a step that
# <target> depends on, so a build with such an include fails.

include(${CMAKE_CURRENT_LIST_DIR}/uploadboundary.cmake)

function(quorbel_location_boundary target source_dir)
    find_package(Qt5 5.15 QUIET COMPONENTS Gui Widgets Network Sql)
    find_package(CURL QUIET)
    set(forbidden "")
    foreach(module Gui Widgets Network Sql)
        foreach(dir IN LISTS Qt5${module}_INCLUDE_DIRS)
            if(dir MATCHES "/Qt${module}/?$")
                list(APPEND forbidden "${dir}")
            endif()
        endforeach()
    endforeach()
    foreach(dir IN LISTS CURL_INCLUDE_DIRS)
        if(IS_DIRECTORY "${dir}/curl")
            list(APPEND forbidden "${dir}/curl")
        endif()
    endforeach()
    foreach(layer upload ui app history)
        if(IS_DIRECTORY "${PROJECT_SOURCE_DIR}/${layer}")
            list(APPEND forbidden "${PROJECT_SOURCE_DIR}/${layer}")
        endif()
    endforeach()
    list(REMOVE_DUPLICATES forbidden)

    set(pattern "^(quorbel_upload|quorbel_ui)$|Qt5?(::)?(Gui|Widgets|Network|Sql)|curl")
    set(rule "is the location library, on Qt Core alone; these reach Qt Gui, Widgets, Network or Sql, libcurl, the upload library or the window")
    # The same arguments for tests/location/tst_locationboundary, one a line.
    set(arguments "${CMAKE_CURRENT_BINARY_DIR}/${target}-boundary-args.txt")
    file(WRITE "${arguments}" "-DQUORBEL_BOUNDARY_FORBIDDEN=${forbidden}\n"
                              "-DQUORBEL_BOUNDARY_LINK_PATTERN=${pattern}\n"
                              "-DQUORBEL_BOUNDARY_RULE=${rule}\n")
    set_property(GLOBAL PROPERTY QUORBEL_LOCATION_BOUNDARY_ARGUMENTS "${arguments}")
    quorbel_boundary_step(${target} "${source_dir}" "${forbidden}" "${pattern}" "${rule}"
        "Checking that ${target} reaches nothing beyond Qt Core"
        "${CMAKE_CURRENT_FUNCTION_LIST_FILE}")
endfunction()
