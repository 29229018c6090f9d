# The macOS program as it ships: <product name>.app with the badge as its icon, the licence and
# the third-party notices in Contents/Resources, and the bundle identifier made from the
# project identity. Its architectures and oldest macOS are the CMAKE_OSX_* settings that
# cmake/MacDefaults.cmake sets before project(); the macOS link set is chosen in LinkSet.cmake.
#
#   orvel_package_for_macos (<target>)
#
# Like JUCE, this writes the bundle's Info.plist and icon at configure time with juceaide, so
# configuring on any machine yields exactly what a Mac build gets; tests/macos relies on that.
# It also writes macos-bundle-check.json into the build folder: what scripts/check_macos_bundle.py
# expects of the bundle.

# The bundle identifier as the settings reader decided it (scripts/settings_reader.py's
# bundle_identifier): the maker's ORVEL_MACOS_BUNDLE_ID, else made from the company and product
# names there, so that the build, the bundle check and `./dev settings` name one identifier.
function (orvel_macos_bundle_identifier out)
    set (${out} "${ORVEL_MACOS_BUNDLE_ID}" PARENT_SCOPE)
endfunction()

function (orvel_package_for_macos target)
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

    set (licence "${PROJECT_SOURCE_DIR}/LICENSE")
    target_sources (${target} PRIVATE "${icon}" "${licence}")
    set_source_files_properties ("${icon}" "${licence}" PROPERTIES MACOSX_PACKAGE_LOCATION Resources)

    orvel_macos_bundle_identifier (identifier)

    # Xcode adds LSMinimumSystemVersion by itself; the other generators copy the plist as is.
    # NSHighResolutionCapable lets a Retina display draw the window at twice its pixels.
    set_target_properties (${target} PROPERTIES
        JUCE_BUNDLE_ID "${identifier}"
        JUCE_ICON_FILE "${icon}"
        # As written: the plist is written below with file (WRITE), which evaluates nothing.
        JUCE_COMPANY_NAME "${ORVEL_COMPANY_NAME}"
        JUCE_COMPANY_COPYRIGHT "${ORVEL_COPYRIGHT}"
        JUCE_PLIST_TO_MERGE "<plist><dict><key>LSMinimumSystemVersion</key><string>${CMAKE_OSX_DEPLOYMENT_TARGET}</string><key>NSHighResolutionCapable</key><true/></dict></plist>"
        # Notarisation accepts only programs signed with the hardened runtime.
        XCODE_ATTRIBUTE_ENABLE_HARDENED_RUNTIME YES)

    # JUCE wrote the plist while the target was made, before the icon existed: write it again
    # the way JUCE does, from the target's properties.
    _juce_write_configure_time_info (${target})
    get_target_property (info ${target} JUCE_INFO_FILE)
    execute_process (COMMAND "${juceaide}" plist "${kind}" "${info}" "${plist}" RESULT_VARIABLE failed)
    if (failed)
        message (FATAL_ERROR "juceaide could not write ${plist}")
    endif()

    set_target_properties (${target} PROPERTIES MACOSX_BUNDLE_INFO_PLIST "${plist}")

    set (expected "{}")
    string (JSON expected SET "${expected}" identifier "\"${identifier}\"")
    string (JSON expected SET "${expected}" version "\"${PROJECT_VERSION}\"")
    string (JSON expected SET "${expected}" minimum_macos "\"${CMAKE_OSX_DEPLOYMENT_TARGET}\"")
    set (architectures "[]")
    foreach (architecture IN LISTS CMAKE_OSX_ARCHITECTURES)
        string (JSON architectures SET "${architectures}" 999 "\"${architecture}\"")
    endforeach()
    string (JSON expected SET "${expected}" architectures "${architectures}")
    file (WRITE "${CMAKE_BINARY_DIR}/macos-bundle-check.json" "${expected}\n")
endfunction()
