# Where Quillow's files go: in the build tree, under an install prefix, and in
# the .deb. The program looks for its resources beside its executable
# (resources/) or at ../share/quillow from it; keep these layouts in step
# with package_resource_dir() in src/widgets/window_dressing.cpp.
if(NOT TARGET quillow)
    return()
endif()

set(_quillow_runtime_resources
    quillow.ico
    images/quillow_logo_lightmode.png
    images/quillow_logo_darkmode.png)

# The build tree is a package of its own: build/quillow finds build/resources.
set(_quillow_built_resources "")
foreach(_file IN LISTS _quillow_runtime_resources)
    set(_out ${PROJECT_BINARY_DIR}/resources/${_file})
    get_filename_component(_out_dir ${_out} DIRECTORY)
    add_custom_command(OUTPUT ${_out}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${_out_dir}
        COMMAND ${CMAKE_COMMAND} -E copy_if_different ${PROJECT_SOURCE_DIR}/resources/${_file} ${_out}
        DEPENDS ${PROJECT_SOURCE_DIR}/resources/${_file}
        COMMENT "Copying resources/${_file} beside the executable")
    list(APPEND _quillow_built_resources ${_out})
endforeach()
add_custom_target(quillow_resources ALL DEPENDS ${_quillow_built_resources})
add_dependencies(quillow quillow_resources)

if(WIN32)
    # A folder to unpack anywhere: quillow.exe with resources/ beside it.
    set(_bin_dir .)
    set(_resource_dir resources)
else()
    set(_bin_dir bin)
    set(_resource_dir share/quillow)
endif()

install(TARGETS quillow RUNTIME DESTINATION ${_bin_dir})
# quillow-cli, the same engine from the command line, beside the window.
# Building the program builds it too, so that `--target quillow` (what the
# README and CONTRIBUTING.md build before installing or packaging) builds
# everything these rules install.
if(TARGET quillow-cli)
    add_dependencies(quillow quillow-cli)
    install(TARGETS quillow-cli RUNTIME DESTINATION ${_bin_dir})
    if(WIN32)
        install(TARGETS quillow-cliw RUNTIME DESTINATION ${_bin_dir})
        install(FILES docs/quillow-cli.1 DESTINATION doc)
    endif()
endif()
foreach(_file IN LISTS _quillow_runtime_resources)
    get_filename_component(_sub ${_file} DIRECTORY)
    install(FILES resources/${_file} DESTINATION ${_resource_dir}/${_sub})
endforeach()

set(CPACK_PACKAGE_CONTACT "The Quillow developers <quillow-app@users.noreply.github.com>")

if(UNIX AND NOT APPLE)
    # The desktop entry and the AppStream metainfo share one id; Quillow
    # names its windows after it (setDesktopFileName in src/app/main.cpp).
    set(QUILLOW_APP_ID io.github.quillow_app.Quillow)
    set(_linux ${PROJECT_SOURCE_DIR}/resources/linux)
    set(_docs ${PROJECT_BINARY_DIR}/docs)
    add_custom_command(OUTPUT ${_docs}/${QUILLOW_APP_ID}.metainfo.xml
        COMMAND ${CMAKE_COMMAND} -DIN=${_linux}/${QUILLOW_APP_ID}.metainfo.xml.in
                -DCHANGELOG=${PROJECT_SOURCE_DIR}/CHANGELOG.md
                -DOUT=${_docs}/${QUILLOW_APP_ID}.metainfo.xml -DREPO_LINK=${QUILLOW_REPO_LINK}
                -P ${PROJECT_SOURCE_DIR}/cmake/metainfo-releases.cmake
        DEPENDS ${_linux}/${QUILLOW_APP_ID}.metainfo.xml.in ${PROJECT_SOURCE_DIR}/CHANGELOG.md
                ${PROJECT_SOURCE_DIR}/cmake/metainfo-releases.cmake
        COMMENT "Writing the AppStream metainfo with the releases of CHANGELOG.md"
        VERBATIM)
    configure_file(${_linux}/copyright.in ${_docs}/copyright @ONLY)

    # Compressed as Debian wants them: best compression, no name or time in
    # the header, so that the package is reproducible. The changelog is
    # CHANGELOG.md in the Debian changelog's form.
    add_custom_command(OUTPUT ${_docs}/quillow.1.gz
        COMMAND sh -c "gzip -9n -c \"$0\" > \"$1\"" ${_linux}/quillow.1 ${_docs}/quillow.1.gz
        DEPENDS ${_linux}/quillow.1
        COMMENT "Compressing the manual page"
        VERBATIM)
    add_custom_command(OUTPUT ${_docs}/quillow-cli.1.gz
        COMMAND sh -c "gzip -9n -c \"$0\" > \"$1\"" ${PROJECT_SOURCE_DIR}/docs/quillow-cli.1 ${_docs}/quillow-cli.1.gz
        DEPENDS ${PROJECT_SOURCE_DIR}/docs/quillow-cli.1
        COMMENT "Compressing quillow-cli's manual page"
        VERBATIM)
    add_custom_command(OUTPUT ${_docs}/changelog.gz
        COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_SOURCE_DIR}/CHANGELOG.md -DOUT=${_docs}/changelog.gz
                -DPACKAGE=quillow -DMAINTAINER=${CPACK_PACKAGE_CONTACT}
                -P ${PROJECT_SOURCE_DIR}/cmake/debian-changelog.cmake
        DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_SOURCE_DIR}/cmake/debian-changelog.cmake
        COMMENT "Writing the Debian changelog from CHANGELOG.md"
        VERBATIM)
    add_custom_target(quillow_docs ALL DEPENDS ${_docs}/quillow.1.gz ${_docs}/quillow-cli.1.gz ${_docs}/changelog.gz
                                               ${_docs}/${QUILLOW_APP_ID}.metainfo.xml)
    add_dependencies(quillow quillow_docs)

    install(FILES ${_linux}/${QUILLOW_APP_ID}.desktop DESTINATION share/applications)
    install(FILES ${_docs}/${QUILLOW_APP_ID}.metainfo.xml DESTINATION share/metainfo)
    install(DIRECTORY resources/icons/hicolor DESTINATION share/icons)
    install(FILES ${_docs}/quillow.1.gz ${_docs}/quillow-cli.1.gz DESTINATION share/man/man1)
    install(FILES ${_docs}/copyright ${_docs}/changelog.gz DESTINATION share/doc/quillow)
    if(TARGET quillow-cli)
        # The systemd user unit template of quillow-cli watch (see its manual page).
        install(FILES ${_linux}/quillow-watch@.service DESTINATION lib/systemd/user)
    endif()
endif()

set(CPACK_PACKAGE_NAME quillow)
set(CPACK_PACKAGE_VENDOR "The Quillow developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Sorts files into folders by date, type, topic or a pattern")
set(CPACK_PACKAGE_DESCRIPTION
    "Quillow moves or copies the files of chosen types from an origin folder\ninto a destination tree by date, by type, by a topic you type or by a\npattern of your own, with a dry run that only shows what would happen.")
set(CPACK_PACKAGE_HOMEPAGE_URL "${QUILLOW_REPO_LINK}")
set(CPACK_STRIP_FILES ON)
if(WIN32)
    set(CPACK_GENERATOR ZIP)
else()
    set(CPACK_GENERATOR DEB)
    set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SECTION utils)
    # Library dependencies come from the linked libraries; Qt's platform
    # plugins are loaded at run time, so name them here.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
    # Qt's GTK platform theme gives the desktop's own folder chooser and
    # tells Quillow's "System" appearance whether the desktop is dark.
    set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-gtk-platformtheme")
    set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()
include(CPack)
