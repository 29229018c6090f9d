# Given to a Linux configure as CMAKE_PROJECT_INCLUDE: once the top-level directory is done,
# runs the macOS packaging on the program target, which writes the bundle's Info.plist and
# icon with juceaide exactly as on a Mac, and records the bundle settings in
# macos-bundle.json in the build folder.

macro (_orvel_probe_macos_bundle)
    include (MacPackaging)
    orvel_package_for_macos (OrvelDownloader)

    set (_probe "{}")
    get_property (_targets DIRECTORY PROPERTY BUILDSYSTEM_TARGETS)
    set (_architectures "{}")
    foreach (_target IN LISTS _targets)
        get_target_property (_type ${_target} TYPE)
        if (NOT _type MATCHES "^(INTERFACE_LIBRARY|UTILITY)$")
            get_target_property (_value ${_target} OSX_ARCHITECTURES)
            string (JSON _architectures SET "${_architectures}" "${_target}" "\"${_value}\"")
        endif()
    endforeach()
    string (JSON _probe SET "${_probe}" architectures "${_architectures}")
    string (JSON _probe SET "${_probe}" deployment_target "\"${CMAKE_OSX_DEPLOYMENT_TARGET}\"")

    foreach (_property JUCE_PRODUCT_NAME MACOSX_BUNDLE MACOSX_BUNDLE_INFO_PLIST JUCE_ICON_FILE
                       XCODE_ATTRIBUTE_ENABLE_HARDENED_RUNTIME)
        get_target_property (_value OrvelDownloader ${_property})
        string (JSON _probe SET "${_probe}" ${_property} "\"${_value}\"")
    endforeach()
    set (_resources "{}")
    get_target_property (_sources OrvelDownloader SOURCES)
    foreach (_source IN LISTS _sources)
        get_source_file_property (_location "${_source}" MACOSX_PACKAGE_LOCATION)
        if (_location)
            get_filename_component (_name "${_source}" NAME)
            string (JSON _resources SET "${_resources}" "${_name}" "\"${_location}\"")
        endif()
    endforeach()
    string (JSON _probe SET "${_probe}" package_locations "${_resources}")

    file (WRITE "${CMAKE_BINARY_DIR}/macos-bundle.json" "${_probe}")
endmacro()

cmake_language (DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL _orvel_probe_macos_bundle)
