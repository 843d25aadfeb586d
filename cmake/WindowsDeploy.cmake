# The Windows program as a folder to unpack anywhere: quillow.exe with its
# icon and version information, the Qt DLLs and plugins it needs, the
# mingw-w64 runtime DLLs, Qt's licence texts beside its DLLs, and resources/.
# The same runtime is copied beside quillow.exe in the build tree, so that
# the build tree runs under wine as it is. Packed by CPack as a ZIP
# (cmake/Packaging.cmake chooses the generator).
enable_language(RC)

set(QUILLOW_ICON_FILE ${PROJECT_SOURCE_DIR}/resources/quillow.ico)
set(QUILLOW_MANIFEST ${PROJECT_BINARY_DIR}/quillow.manifest)
configure_file(${PROJECT_SOURCE_DIR}/resources/windows/quillow.manifest ${QUILLOW_MANIFEST} @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/resources/windows/quillow.rc.in ${PROJECT_BINARY_DIR}/quillow.rc @ONLY)
target_sources(quillow PRIVATE ${PROJECT_BINARY_DIR}/quillow.rc)
set_source_files_properties(${PROJECT_BINARY_DIR}/quillow.rc PROPERTIES OBJECT_DEPENDS
                            "${QUILLOW_ICON_FILE};${QUILLOW_MANIFEST}")
# A window program: no console window opens beside it.
set_target_properties(quillow PROPERTIES WIN32_EXECUTABLE ON)

# Plugins Qt loads by name: the window system, the native style, TLS over
# Schannel, and the .ico reader for the window icon (PNG is built in).
set(QUILLOW_QT_PLUGINS
    platforms/qwindows.dll
    platforms/qminimal.dll
    styles/qwindowsvistastyle.dll
    tls/qschannelbackend.dll
    imageformats/qico.dll)

get_target_property(_qt_core_dll Qt6::Core IMPORTED_LOCATION_RELEASE)
if(NOT _qt_core_dll)
    get_target_property(_qt_core_dll Qt6::Core IMPORTED_LOCATION)
endif()
get_filename_component(_qt_bin_dir ${_qt_core_dll} DIRECTORY)
get_filename_component(_qt_prefix ${_qt_bin_dir} DIRECTORY)
set(_qt_plugin_dir ${_qt_prefix}/plugins)

# The mingw-w64 runtime: the folders of libstdc++-6.dll and libwinpthread-1.dll.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++-6.dll
                OUTPUT_VARIABLE _libstdcxx OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libwinpthread-1.dll
                OUTPUT_VARIABLE _winpthread OUTPUT_STRIP_TRAILING_WHITESPACE)
set(_runtime_dirs ${_qt_bin_dir})
foreach(_dll IN ITEMS ${_libstdcxx} ${_winpthread})
    if(NOT IS_ABSOLUTE ${_dll} OR NOT EXISTS ${_dll})
        message(FATAL_ERROR "The mingw-w64 runtime DLL ${_dll} was not found")
    endif()
    get_filename_component(_dir ${_dll} REALPATH)
    get_filename_component(_dir ${_dir} DIRECTORY)
    list(APPEND _runtime_dirs ${_dir})
endforeach()

find_program(QUILLOW_MINGW_OBJDUMP NAMES x86_64-w64-mingw32-objdump objdump REQUIRED)

set(_runtime_dir ${PROJECT_BINARY_DIR}/windows-runtime)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/windows-runtime.txt
    COMMAND ${CMAKE_COMMAND} -DEXECUTABLE=$<TARGET_FILE:quillow> -DOUTPUT=${_runtime_dir}
            -DPLUGIN_ROOT=${_qt_plugin_dir} "-DPLUGINS=${QUILLOW_QT_PLUGINS}"
            "-DSEARCH_DIRS=${_runtime_dirs}" -DOBJDUMP=${QUILLOW_MINGW_OBJDUMP} -DSTRIP=${CMAKE_STRIP}
            -P ${PROJECT_SOURCE_DIR}/cmake/windows_runtime.cmake
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${_runtime_dir} ${PROJECT_BINARY_DIR}
    DEPENDS quillow ${PROJECT_SOURCE_DIR}/cmake/windows_runtime.cmake
    COMMENT "Gathering the Qt and mingw-w64 DLLs quillow.exe needs"
    VERBATIM)
add_custom_target(quillow_windows_runtime ALL DEPENDS ${PROJECT_BINARY_DIR}/windows-runtime.txt)

install(DIRECTORY ${_runtime_dir}/ DESTINATION .)
install(DIRECTORY ${_qt_prefix}/LICENSES/ DESTINATION LICENSES/Qt)
install(FILES /usr/share/doc/gcc-mingw-w64-x86-64-posix-runtime/copyright
        DESTINATION LICENSES/mingw-w64-runtime RENAME gcc-runtime-copyright.txt OPTIONAL)
install(FILES /usr/share/doc/mingw-w64-x86-64-dev/copyright
        DESTINATION LICENSES/mingw-w64-runtime RENAME winpthreads-copyright.txt OPTIONAL)
# The program's own licence, where the source tree has one.
if(EXISTS ${PROJECT_SOURCE_DIR}/LICENSE)
    install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)
endif()

# The window tests find the DLLs that quillow.exe needs in the build tree;
# Qt Test joins them there (not in the package).
if(QUILLOW_BUILD_TESTS)
    add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/Qt6Test.dll
        COMMAND ${CMAKE_COMMAND} -E copy_if_different ${_qt_bin_dir}/Qt6Test.dll ${PROJECT_BINARY_DIR}/
        DEPENDS ${_qt_bin_dir}/Qt6Test.dll
        COMMENT "Putting Qt Test beside the program's DLLs for the window tests"
        VERBATIM)
    add_custom_target(quillow_windows_test_runtime DEPENDS ${PROJECT_BINARY_DIR}/Qt6Test.dll)
    add_dependencies(quillow_windows_test_runtime quillow_windows_runtime)
endif()
