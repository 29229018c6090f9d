# Each build carries one link set, chosen by its target platform: the macOS program its own, the
# Linux program its own when the maker gives one (settings.cmake) and the Windows set otherwise,
# every other platform the Windows set. The maker page is shared. The values were checked when
# the settings were read (scripts/settings_reader.py), and a product the maker does not have
# comes with empty texts, which the panel leaves out.
#
#   orvel_link_set (<out>)                          the link set of the platform being built
#   orvel_write_links (<file> <link-set>)
#       writes the links the program shows, in the keyboard's order, one "<address> <caption>" a
#       line: each product that has a caption, top to bottom, then the maker link. What checks
#       the built program from outside reads them there (scripts/ci/windows_kit.py)
#   orvel_configure_build_settings (<target> <link-set>)
#       writes BuildSettings.h, the one header through which the identity and the link set reach
#       the code, and puts it on <target>'s include path

function (orvel_link_set out)
    if (APPLE)
        set (${out} MACOS PARENT_SCOPE)
    elseif (NOT WIN32 AND ORVEL_LINK_SET_LINUX)
        set (${out} LINUX PARENT_SCOPE)
    else()
        set (${out} WINDOWS PARENT_SCOPE)
    endif()
endfunction()

# The panel hides a product without a caption (src/GUI.cpp). An address holds no space and a
# caption no line break (scripts/settings_reader.py): a line splits at its first space.
function (orvel_write_links file link_set)
    set (lines "")
    foreach (n IN LISTS ORVEL_PRODUCTS)
        if (NOT "${ORVEL_PRODUCT_${n}_CAPTION}" STREQUAL "")
            string (APPEND lines "${ORVEL_PRODUCT_${n}_${link_set}_URL} ${ORVEL_PRODUCT_${n}_CAPTION}\n")
        endif()
    endforeach()
    string (APPEND lines "${ORVEL_MAKER_PAGE_URL} ${ORVEL_COMPANY_NAME}\n")
    file (WRITE "${file}" "${lines}")
endfunction()

orvel_link_set (ORVEL_LINK_SET)
# Handed on to what packs the program (the Linux README says which downloads its links open).
file (WRITE "${CMAKE_BINARY_DIR}/link-set.txt" "${ORVEL_LINK_SET}\n")
orvel_write_links ("${CMAKE_BINARY_DIR}/links.txt" ${ORVEL_LINK_SET})

set (_orvel_settings_template "${CMAKE_CURRENT_LIST_DIR}/BuildSettings.h.in")

# The contents of a C++ string literal of <value>, which is UTF-8.
function (orvel_cpp_string out value)
    string (REPLACE "\\" "\\\\" value "${value}")
    string (REPLACE "\"" "\\\"" value "${value}")
    string (REPLACE "\n" "\\n" value "${value}")
    # "??" followed by some characters was a trigraph before C++17; the compilers may still warn.
    string (REPLACE "??" "?\\?" value "${value}")
    set (${out} "${value}" PARENT_SCOPE)
endfunction()

function (orvel_configure_build_settings target link_set)
    orvel_cpp_string (APPLICATION_NAME "${ORVEL_PROJECT_NAME}")
    orvel_cpp_string (APPLICATION_VERSION "${ORVEL_VERSION}")
    orvel_cpp_string (COMPANY_NAME "${ORVEL_COMPANY_NAME}")
    orvel_cpp_string (PLATFORM_LINE "${ORVEL_${link_set}_PLATFORM_LINE}")
    orvel_cpp_string (MAKER_URL "${ORVEL_MAKER_PAGE_URL}")

    # Windows and Linux users see where a link leads; the macOS program keeps its product links quiet.
    if (link_set STREQUAL "MACOS")
        orvel_cpp_string (MAKER_TOOLTIP "Visit ${ORVEL_COMPANY_NAME}")
    else()
        set (MAKER_TOOLTIP "${MAKER_URL}")
    endif()

    foreach (n IN LISTS ORVEL_PRODUCTS)
        orvel_cpp_string (PRODUCT_${n}_CAPTION "${ORVEL_PRODUCT_${n}_CAPTION}")
        orvel_cpp_string (PRODUCT_${n}_TEXT "${ORVEL_PRODUCT_${n}_${link_set}_TEXT}")
        orvel_cpp_string (PRODUCT_${n}_URL "${ORVEL_PRODUCT_${n}_${link_set}_URL}")
        if (link_set STREQUAL "MACOS")
            set (PRODUCT_${n}_TOOLTIP "")
        else()
            set (PRODUCT_${n}_TOOLTIP "${PRODUCT_${n}_URL}")
        endif()
    endforeach()

    set (dir "${CMAKE_CURRENT_BINARY_DIR}/${target}_settings")
    configure_file ("${_orvel_settings_template}" "${dir}/BuildSettings.h" @ONLY)
    target_include_directories (${target} PUBLIC "${dir}")
endfunction()
