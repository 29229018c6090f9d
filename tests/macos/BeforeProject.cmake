# Given to a configure as CMAKE_PROJECT_INCLUDE_BEFORE: records the macOS settings as the
# top-level project() finds them, in macos-before-project.json in the build folder.

if (NOT EXISTS "${CMAKE_BINARY_DIR}/macos-before-project.json")
    file (WRITE "${CMAKE_BINARY_DIR}/macos-before-project.json"
        "{\"architectures\": \"${CMAKE_OSX_ARCHITECTURES}\", \"deployment_target\": \"${CMAKE_OSX_DEPLOYMENT_TARGET}\"}\n")
endif()
