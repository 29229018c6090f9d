# The macOS program as it ships: <product name>.app for x86-64 Macs running OS X 10.11 or
# later, with the badge as its icon. The macOS link set is chosen in LinkSet.cmake.
#
#   orvel_package_for_macos (<target>)
#
# Like JUCE, this writes the bundle's Info.plist and icon at configure time with juceaide, so
# configuring on any machine yields exactly what a Mac build gets; tests/macos relies on that.

set (ORVEL_MACOS_DEPLOYMENT_TARGET "10.11")
set (ORVEL_MACOS_ARCHITECTURES "x86_64")

# CMake reads the deployment target when it writes the build rules, so setting it here still
# reaches every target of this directory; the architectures are copied into each target as it
# is created, so targets made from here on take them from the variable.
set (CMAKE_OSX_DEPLOYMENT_TARGET "${ORVEL_MACOS_DEPLOYMENT_TARGET}")
set (CMAKE_OSX_ARCHITECTURES "${ORVEL_MACOS_ARCHITECTURES}")

function (_orvel_set_architectures_of_existing_targets)
    get_property (targets DIRECTORY "${PROJECT_SOURCE_DIR}" PROPERTY BUILDSYSTEM_TARGETS)
    foreach (target IN LISTS targets)
        get_target_property (type ${target} TYPE)
        if (NOT type MATCHES "^(INTERFACE_LIBRARY|UTILITY)$")
            set_target_properties (${target} PROPERTIES OSX_ARCHITECTURES "${ORVEL_MACOS_ARCHITECTURES}")
        endif()
    endforeach()
endfunction()

function (orvel_package_for_macos target)
    _orvel_set_architectures_of_existing_targets()

    get_target_property (generated ${target} JUCE_GENERATED_SOURCES_DIRECTORY)
    get_target_property (kind ${target} JUCE_TARGET_KIND_STRING)
    get_target_property (juceaide juce::juceaide IMPORTED_LOCATION)
    set (badge "${PROJECT_SOURCE_DIR}/resources/badge.png")
    set (icon "${generated}/Icon.icns")
    set (plist "${generated}/${target}/Info.plist")

    set_property (DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${badge}")
    execute_process (COMMAND "${juceaide}" macicon "${icon}" "${badge}" RESULT_VARIABLE failed)
    if (failed OR NOT EXISTS "${icon}")
        message (FATAL_ERROR "juceaide could not make ${icon} from ${badge}")
    endif()

    target_sources (${target} PRIVATE "${icon}")
    set_source_files_properties ("${icon}" PROPERTIES MACOSX_PACKAGE_LOCATION Resources)

    # Xcode adds LSMinimumSystemVersion by itself; the other generators copy the plist as is.
    set_target_properties (${target} PROPERTIES
        JUCE_ICON_FILE "${icon}"
        JUCE_COMPANY_COPYRIGHT "${ORVEL_COPYRIGHT}"
        JUCE_PLIST_TO_MERGE "<plist><dict><key>LSMinimumSystemVersion</key><string>${ORVEL_MACOS_DEPLOYMENT_TARGET}</string></dict></plist>")

    # JUCE wrote the plist while the target was made, before the icon existed: write it again
    # the way JUCE does, from the target's properties.
    _juce_write_configure_time_info (${target})
    get_target_property (info ${target} JUCE_INFO_FILE)
    execute_process (COMMAND "${juceaide}" plist "${kind}" "${info}" "${plist}" RESULT_VARIABLE failed)
    if (failed)
        message (FATAL_ERROR "juceaide could not write ${plist}")
    endif()

    set_target_properties (${target} PROPERTIES MACOSX_BUNDLE_INFO_PLIST "${plist}")
endfunction()
