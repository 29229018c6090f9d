# The versions of installed Debian packages, as the build and the release record them: the
# notices name the packages compiled in, the Windows build checks its zlib against its pin, and
# scripts/releasing/sources.py reads them the same way for SOURCES.txt.
#
#   orvel_debian_package_version (<out> <package> [<why it is needed>])
#
# fails, naming the package and why it is needed, when it is not installed. Run with
# `cmake -DPACKAGES=<package;...> -P DebianPackages.cmake` it prints "<package> <version>" for
# each.

function (orvel_debian_package_version out package)
    execute_process (COMMAND dpkg-query -W -f=\${Version} ${package}
        OUTPUT_VARIABLE version RESULT_VARIABLE failed ERROR_QUIET)
    if (failed)
        message (FATAL_ERROR "${package} is not installed${ARGN}")
    endif()
    set (${out} "${version}" PARENT_SCOPE)
endfunction()

# Only when run itself, not when included by another script.
if (CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    set (lines "")
    foreach (package IN LISTS PACKAGES)
        orvel_debian_package_version (version ${package})
        string (APPEND lines "${package} ${version}\n")
    endforeach()
    execute_process (COMMAND "${CMAKE_COMMAND}" -E echo_append "${lines}")
endif()
