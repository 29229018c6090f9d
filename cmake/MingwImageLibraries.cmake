# The image decoders of the Windows build. Debian's JUCE has its bundled zlib, libpng and
# libjpeg removed and includes the system's headers instead, so the Windows build brings its
# own: zlib from libz-mingw-w64-dev, and static libpng and libjpeg-turbo compiled here with
# the same toolchain from Debian's source packages, which apt fetches (or
# ORVEL_DEBIAN_SOURCE_DIR holds) and dpkg-source checks and unpacks with Debian's patches
# applied. Needs the deb-src entries that packaging/windows/enable-deb-src.sh writes.
# Each library is pinned to one Debian version (ORVEL_*_SOURCE_VERSION, in
# cmake/SourcePins.cmake): the release ships exactly its source.
#
# Included from a project it defines orvel::png (which brings zlib) and orvel::jpeg. Run with
# `cmake -DPACKAGE=... -DVERSION=... -DSOURCE_DIR=... [-DSTRICT=ON] [-DLOCAL_DIR=...]
# -P MingwImageLibraries.cmake` it unpacks one Debian source package into SOURCE_DIR, which is the libraries' download step;
# with `-DJCONFIG=<installed jconfig.h>` it makes that header always declare boolean.

if (CMAKE_SCRIPT_MODE_FILE AND JCONFIG)
    # The framework includes jpeglib.h inside a namespace of its own, after windows.h, and then
    # names boolean in that namespace; libjpeg-turbo skips its typedef once rpcndr.h has
    # declared the same type globally. Repeating an identical typedef is valid C++ and C11.
    file (READ "${JCONFIG}" text)
    string (REGEX REPLACE "#ifndef __RPCNDR_H__[^\n]*\n(typedef unsigned char boolean;)\n#endif"
                          "\\1" fixed "${text}")
    if (fixed STREQUAL text)
        message (FATAL_ERROR "${JCONFIG} does not declare boolean as expected")
    endif()
    file (WRITE "${JCONFIG}" "${fixed}")
    return()
endif()

if (CMAKE_SCRIPT_MODE_FILE)
    get_filename_component (download_dir "${SOURCE_DIR}" DIRECTORY)
    set (download_dir "${download_dir}/debian-source")
    file (REMOVE_RECURSE "${download_dir}" "${SOURCE_DIR}")
    file (MAKE_DIRECTORY "${download_dir}")

    # A release's source archive carries the source packages: a rebuild from it needs no apt.
    string (REGEX REPLACE "^[0-9]+:" "" plain_version "${VERSION}")
    set (local_dsc "${LOCAL_DIR}/${PACKAGE}_${plain_version}.dsc")
    if (NOT LOCAL_DIR STREQUAL "" AND EXISTS "${local_dsc}")
        # dpkg-source checks each file against the .dsc's checksums.
        file (STRINGS "${local_dsc}" listed REGEX "^ [0-9a-f]+ [0-9]+ [^ /]+$")
        set (files "${local_dsc}")
        foreach (line IN LISTS listed)
            string (REGEX REPLACE "^ [0-9a-f]+ [0-9]+ " "" name "${line}")
            list (APPEND files "${LOCAL_DIR}/${name}")
        endforeach()
        list (REMOVE_DUPLICATES files)
        file (COPY ${files} DESTINATION "${download_dir}")
        set (fetched "${VERSION}")
    else()
        # The pinned version first; unless STRICT, when the archive has moved on, whatever
        # versions it offers.
        set (offered "${VERSION}")
        if (NOT STRICT)
            execute_process (COMMAND apt-cache showsrc --only-source "${PACKAGE}"
                OUTPUT_VARIABLE records RESULT_VARIABLE failed ERROR_QUIET)
            string (REGEX MATCHALL "\nVersion: [^\n]+" more "\n${records}")
            list (TRANSFORM more REPLACE "\nVersion: " "")
            list (SORT more COMPARE NATURAL ORDER DESCENDING)
            list (APPEND offered ${more})
            list (REMOVE_DUPLICATES offered)
        endif()

        foreach (version IN LISTS offered)
            execute_process (COMMAND apt-get source --download-only "${PACKAGE}=${version}"
                WORKING_DIRECTORY "${download_dir}"
                RESULT_VARIABLE failed OUTPUT_QUIET ERROR_VARIABLE apt_errors)
            if (NOT failed)
                set (fetched "${version}")
                break()
            endif()
            message (WARNING "${PACKAGE} ${version} could not be fetched:\n${apt_errors}")
            file (GLOB partial "${download_dir}/*")
            if (partial)
                file (REMOVE ${partial})
            endif()
        endforeach()
    endif()

    if (NOT DEFINED fetched)
        if (STRICT)
            message (FATAL_ERROR "The pinned source of ${PACKAGE}, ${VERSION}, could not be fetched, and "
                                "a release builds only the pinned versions. Are deb-src entries enabled "
                                "(packaging/windows/enable-deb-src.sh)? If Debian has moved on, pin the new "
                                "version in cmake/SourcePins.cmake.")
        endif()
        message (FATAL_ERROR "No source of ${PACKAGE} could be fetched. Are deb-src entries "
                            "enabled (packaging/windows/enable-deb-src.sh)?")
    endif()

    if (NOT fetched STREQUAL VERSION)
        message (WARNING "Building ${PACKAGE} ${fetched} instead of the pinned ${VERSION}.")
    endif()

    # apt checks the files it fetches against the archive's signed index, and dpkg-source
    # checks them again against the checksums in the .dsc before unpacking.
    file (GLOB dsc "${download_dir}/*.dsc")
    execute_process (COMMAND dpkg-source -x "${dsc}" "${SOURCE_DIR}"
        WORKING_DIRECTORY "${download_dir}"
        RESULT_VARIABLE failed)
    if (failed)
        message (FATAL_ERROR "dpkg-source could not unpack ${dsc}")
    endif()
    return()
endif()

#===============================================================================
include (ExternalProject)

include (DebianPackages)

# zlib comes built, from libz-mingw-w64-dev; its source package has the same name and version.
orvel_debian_package_version (_orvel_zlib_version libz-mingw-w64-dev)
if (NOT _orvel_zlib_version STREQUAL ORVEL_ZLIB_SOURCE_VERSION)
    set (_orvel_message "libz-mingw-w64-dev is ${_orvel_zlib_version}, not the pinned ${ORVEL_ZLIB_SOURCE_VERSION}")
    if (ORVEL_STRICT_SOURCE_VERSIONS)
        message (FATAL_ERROR "${_orvel_message}; a release builds only the pinned versions. Pin the "
                            "new version (ORVEL_ZLIB_SOURCE_VERSION) in cmake/SourcePins.cmake.")
    endif()
    message (WARNING "${_orvel_message}.")
endif()

set (ZLIB_USE_STATIC_LIBS ON)
find_package (ZLIB REQUIRED)

# The libraries are built with the program's toolchain; one given relative to the source
# tree must still be found from the sub-builds.
set (_orvel_toolchain_arg)
if (CMAKE_TOOLCHAIN_FILE)
    get_filename_component (_orvel_toolchain "${CMAKE_TOOLCHAIN_FILE}" ABSOLUTE BASE_DIR "${CMAKE_BINARY_DIR}")
    if (NOT EXISTS "${_orvel_toolchain}")
        get_filename_component (_orvel_toolchain "${CMAKE_TOOLCHAIN_FILE}" ABSOLUTE BASE_DIR "${CMAKE_SOURCE_DIR}")
    endif()
    set (_orvel_toolchain_arg -DCMAKE_TOOLCHAIN_FILE=${_orvel_toolchain})
endif()

set (_orvel_image_libs_dir "${CMAKE_BINARY_DIR}/mingw-image-libs")
set (_orvel_image_libs_prefix "${_orvel_image_libs_dir}/install")
set (_orvel_image_libs_args
    ${_orvel_toolchain_arg}
    -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_INSTALL_PREFIX=${_orvel_image_libs_prefix}
    # libjpeg-turbo takes a relative library folder as relative to its build tree.
    -DCMAKE_INSTALL_LIBDIR=${_orvel_image_libs_prefix}/lib)

# <library> is the file the program links, which Ninja must know the sub-build writes.
function (_orvel_add_debian_library name package version library)
    ExternalProject_Add (${name}
        PREFIX "${_orvel_image_libs_dir}/${package}"
        DOWNLOAD_COMMAND "${CMAKE_COMMAND}" -DPACKAGE=${package} -DVERSION=${version}
                         -DSOURCE_DIR=<SOURCE_DIR> -DSTRICT=${ORVEL_STRICT_SOURCE_VERSIONS}
                         -DLOCAL_DIR=${ORVEL_DEBIAN_SOURCE_DIR}
                         -P "${CMAKE_CURRENT_FUNCTION_LIST_FILE}"
        UPDATE_COMMAND ""
        CMAKE_ARGS ${_orvel_image_libs_args} ${ARGN}
        # Runs while nothing else is built: the framework waits for these headers.
        BUILD_COMMAND "${CMAKE_COMMAND}" --build <BINARY_DIR> --parallel 2
        INSTALL_DIR "${_orvel_image_libs_prefix}"
        BUILD_BYPRODUCTS "${_orvel_image_libs_prefix}/lib/${library}")
endfunction()

_orvel_add_debian_library (orvel_libpng_build libpng1.6 "${ORVEL_LIBPNG_SOURCE_VERSION}" libpng16.a
    -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_EXECUTABLES=OFF -DPNG_TESTS=OFF)

_orvel_add_debian_library (orvel_libjpeg_build libjpeg-turbo "${ORVEL_LIBJPEG_TURBO_SOURCE_VERSION}" libjpeg.a
    -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DWITH_JAVA=OFF
    # SIMD would need nasm and buys nothing for a few small images.
    -DWITH_SIMD=OFF)
# One library at a time keeps the build within two jobs.
ExternalProject_Add_StepDependencies (orvel_libjpeg_build configure orvel_libpng_build)
# The framework defines JPEG_INTERNALS, as Debian's libjpeg62-turbo-dev allows by installing
# the private header too.
ExternalProject_Add_Step (orvel_libjpeg_build framework_headers
    COMMAND "${CMAKE_COMMAND}" -E copy <SOURCE_DIR>/jpegint.h <INSTALL_DIR>/include/
    COMMAND "${CMAKE_COMMAND}" -DJCONFIG=<INSTALL_DIR>/include/jconfig.h
                               -P "${CMAKE_CURRENT_LIST_FILE}"
    DEPENDEES install)

file (MAKE_DIRECTORY "${_orvel_image_libs_prefix}/include")

add_library (orvel::png STATIC IMPORTED GLOBAL)
set_target_properties (orvel::png PROPERTIES
    IMPORTED_LOCATION "${_orvel_image_libs_prefix}/lib/libpng16.a"
    INTERFACE_INCLUDE_DIRECTORIES "${_orvel_image_libs_prefix}/include"
    INTERFACE_LINK_LIBRARIES ZLIB::ZLIB)
add_dependencies (orvel::png orvel_libpng_build)

add_library (orvel::jpeg STATIC IMPORTED GLOBAL)
set_target_properties (orvel::jpeg PROPERTIES
    IMPORTED_LOCATION "${_orvel_image_libs_prefix}/lib/libjpeg.a"
    INTERFACE_INCLUDE_DIRECTORIES "${_orvel_image_libs_prefix}/include")
add_dependencies (orvel::jpeg orvel_libjpeg_build)
