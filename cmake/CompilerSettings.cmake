# One place for warnings and build flavours. Every target links quillow_flags.
option(QUILLOW_WERROR "Treat warnings as errors" OFF)
set(QUILLOW_SANITIZE "" CACHE STRING "Sanitizers to build with, e.g. address,undefined")

add_library(quillow_flags INTERFACE)
target_compile_options(quillow_flags INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
    -Wcast-align -Woverloaded-virtual -Wconversion -Wsign-conversion
    -Wnull-dereference -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough)
if(QUILLOW_WERROR)
    target_compile_options(quillow_flags INTERFACE -Werror)
endif()
if(QUILLOW_SANITIZE)
    # A finding ends the program, so that a test cannot pass over it.
    target_compile_options(quillow_flags INTERFACE -fsanitize=${QUILLOW_SANITIZE} -fno-omit-frame-pointer
                                                   -fno-sanitize-recover=all)
    target_link_options(quillow_flags INTERFACE -fsanitize=${QUILLOW_SANITIZE})
endif()
if(WIN32)
    # Unicode Win32 API and no min/max macros.
    target_compile_definitions(quillow_flags INTERFACE UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN)
    target_link_options(quillow_flags INTERFACE -static -static-libgcc -static-libstdc++)
endif()
if(NOT WIN32 AND NOT QUILLOW_SANITIZE)
    # The distribution's cheap hardening: checked string and memory calls
    # (they need an optimised build), a read-only relocation table resolved
    # at start, and stack protector canaries. -U first: some compilers set
    # their own level.
    target_compile_options(quillow_flags INTERFACE
        $<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE>
        $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>
        -fstack-protector-strong)
    target_link_options(quillow_flags INTERFACE LINKER:-z,relro,-z,now)
endif()

# Qt code says how each text is encoded: no silent conversions between
# QString and char strings.
add_library(quillow_qt_flags INTERFACE)
target_compile_definitions(quillow_qt_flags INTERFACE QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII)
