# QUILLOW_TEST_SOURCE_DIR: the source tree as the tests see it. Under wine a
# path that starts with / names the current drive, so a test that works in
# a folder of its own on C: needs the tree's full name on Z:.
if(WIN32)
    set(QUILLOW_TEST_SOURCE_DIR "Z:${PROJECT_SOURCE_DIR}")
    # Qt's plugins, for the window tests: in the folder above Qt6Core.dll's.
    if(TARGET Qt6::Core)
        get_target_property(_core_dll Qt6::Core IMPORTED_LOCATION_RELEASE)
        if(NOT _core_dll)
            get_target_property(_core_dll Qt6::Core IMPORTED_LOCATION)
        endif()
        get_filename_component(_qt_prefix ${_core_dll} DIRECTORY)
        get_filename_component(_qt_prefix ${_qt_prefix} DIRECTORY)
        set(QUILLOW_QT_PLUGIN_DIR ${_qt_prefix}/plugins)
    endif()
else()
    set(QUILLOW_TEST_SOURCE_DIR "${PROJECT_SOURCE_DIR}")
endif()

# GoogleTest for the plain C++ core (also cross-built for Windows and run
# under wine), Qt Test for the windows.
if(CMAKE_CROSSCOMPILING)
    # Debian ships GoogleTest's sources; build them with the cross compiler.
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
else()
    find_package(GTest REQUIRED)
endif()
include(GoogleTest)

# quillow_core_test(name SOURCES... LIBS...) : a GoogleTest executable.
function(quillow_core_test name)
    cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main quillow_flags)
    set_target_properties(${name} PROPERTIES AUTOMOC OFF)
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    if(CMAKE_CROSSCOMPILING)
        # One wine start per executable rather than per test case.
        add_test(NAME ${name} COMMAND ${name})
        set_tests_properties(${name} PROPERTIES LABELS core)
    else()
        gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 NO_PRETTY_VALUES
                             PROPERTIES LABELS core)
    endif()
endfunction()

# quillow_qt_test_environment(test VAR=VALUE...) : runs `test` with Qt's
# environment variables (QT_*) set, offscreen unless they name a platform.
# Under wine, which passes WINEQT_* on to the program as QT_* and no QT_* at
# all, by their WINEQT_* names; the Qt and mingw-w64 DLLs are found beside
# quillow.exe (WINEPATH), the plugins in Qt's own folder, the offscreen
# platform finds Debian's fonts, and Qt Test reports on the standard output
# (on Windows it otherwise writes to the debugger's log).
function(quillow_qt_test_environment test)
    set(_env ${ARGN})
    if(NOT _env MATCHES "QT_QPA_PLATFORM=")
        list(PREPEND _env QT_QPA_PLATFORM=offscreen)
    endif()
    if(NOT WIN32)
        # Real runs in the window keep journals: in the build tree, not the
        # user's state folder.
        list(APPEND _env XDG_STATE_HOME=${PROJECT_BINARY_DIR}/test-state)
    endif()
    if(WIN32)
        list(TRANSFORM _env PREPEND WINE)
        list(APPEND _env WINEQT_QPA_FONTDIR=Z:/usr/share/fonts/truetype/dejavu WINEQT_FORCE_STDERR_LOGGING=1
             WINEQT_PLUGIN_PATH=Z:${QUILLOW_QT_PLUGIN_DIR} WINEPATH=Z:${PROJECT_BINARY_DIR})
    endif()
    set_tests_properties(${test} PROPERTIES ENVIRONMENT "${_env}")
endfunction()

# quillow_gui_test(name SOURCES... LIBS... [WINDOW_SYSTEM functions...]) : a
# Qt Test executable, run offscreen, in the Windows build under wine.
# WINDOW_SYSTEM names test functions
# that need the window system's own events: in the Windows build they run
# once more on the windows platform, on the display the Windows leg provides.
function(quillow_gui_test name)
    cmake_parse_arguments(T "" "" "SOURCES;LIBS;WINDOW_SYSTEM" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS} Qt6::Test quillow_qt_flags quillow_flags)
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES LABELS gui)
    quillow_qt_test_environment(${name})
    if(WIN32)
        add_dependencies(${name} quillow_windows_test_runtime)
        if(T_WINDOW_SYSTEM)
            add_test(NAME ${name}_on_windows_platform COMMAND ${name} ${T_WINDOW_SYSTEM})
            set_tests_properties(${name}_on_windows_platform PROPERTIES LABELS gui RUN_SERIAL ON)
            quillow_qt_test_environment(${name}_on_windows_platform QT_QPA_PLATFORM=windows)
        endif()
    endif()
endfunction()
