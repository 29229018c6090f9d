# The programs are hardened as Debian hardens its own packages (dpkg-buildflags' hardening=+all
# on amd64): stack protection, fortified C library calls, read-only relocations with immediate
# binding and, on x86-64, control-flow protection. On Windows the stack protector's run-time
# (libssp) is linked in statically, as everything else is, beside ASLR and NX
# (cmake/WindowsPackaging.cmake). bench/ measures what this costs in size and start-up.
#
# ORVEL_HARDEN is an option only so that the benchmark can build the program without it.

option (ORVEL_HARDEN "Build with Debian's hardening flags (stack protector, fortify, RELRO, CET)" ON)

if (ORVEL_HARDEN AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT APPLE)
    add_compile_options (-fstack-protector-strong)
    add_link_options (-fstack-protector-strong)
    if (NOT MINGW)
        # _FORTIFY_SOURCE only acts with optimisation; a Debug build would only warn.
        add_compile_definitions ($<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
        add_link_options ("LINKER:-z,relro,-z,now")
        if (CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
            # The code is instrumented; the ELF note saying so needs C start files that carry
            # it too, which Debian 12's do not (docs/releasing.md).
            add_compile_options (-fcf-protection)
        endif()
    endif()
endif()
