# Gathers what quillow.exe needs at run time on Windows into one folder, as
# a deployment tool would: the Qt plugins it loads by name, then every DLL
# that the executable and those plugins import, followed import by import
# through the search folders (Qt's bin/, the mingw-w64 runtime). Windows
# matches DLL names without regard to case, and so does this. DLLs found in
# none of the folders are the system's own and stay out.
#
#   cmake -DEXECUTABLE=... -DOUTPUT=... -DPLUGIN_ROOT=... -DPLUGINS=a/b.dll;...
#         -DSEARCH_DIRS=...;... -DOBJDUMP=... -P windows_runtime.cmake
cmake_minimum_required(VERSION 3.22)

foreach(_var EXECUTABLE OUTPUT PLUGIN_ROOT PLUGINS SEARCH_DIRS OBJDUMP)
    if(NOT DEFINED ${_var})
        message(FATAL_ERROR "windows_runtime.cmake: ${_var} is not set")
    endif()
endforeach()

# Every DLL in the search folders, by lower-case name; the first folder wins.
set(_known "")
foreach(_dir IN LISTS SEARCH_DIRS)
    file(GLOB _dlls LIST_DIRECTORIES false "${_dir}/*.dll")
    foreach(_dll IN LISTS _dlls)
        get_filename_component(_name "${_dll}" NAME)
        string(TOLOWER "${_name}" _key)
        if(NOT DEFINED _path_${_key})
            set(_path_${_key} "${_dll}")
        endif()
    endforeach()
endforeach()

set(_queue "${EXECUTABLE}")
foreach(_plugin IN LISTS PLUGINS)
    if(NOT EXISTS "${PLUGIN_ROOT}/${_plugin}")
        message(FATAL_ERROR "Qt plugin ${PLUGIN_ROOT}/${_plugin} is missing")
    endif()
    list(APPEND _queue "${PLUGIN_ROOT}/${_plugin}")
endforeach()

set(_found "")
set(_seen "")
while(_queue)
    list(POP_FRONT _queue _file)
    execute_process(COMMAND "${OBJDUMP}" -p "${_file}" OUTPUT_VARIABLE _headers RESULT_VARIABLE _status)
    if(NOT _status EQUAL 0)
        message(FATAL_ERROR "${OBJDUMP} cannot read ${_file}")
    endif()
    string(REGEX MATCHALL "DLL Name: [^\r\n]+" _imports "${_headers}")
    foreach(_import IN LISTS _imports)
        string(REGEX REPLACE "^DLL Name: " "" _name "${_import}")
        string(STRIP "${_name}" _name)
        string(TOLOWER "${_name}" _key)
        if(_key IN_LIST _seen)
            continue()
        endif()
        list(APPEND _seen "${_key}")
        if(DEFINED _path_${_key})
            list(APPEND _found "${_path_${_key}}")
            list(APPEND _queue "${_path_${_key}}")
        endif()
    endforeach()
endwhile()

# A fresh folder each time, so that nothing stale travels along.
file(REMOVE_RECURSE "${OUTPUT}")
file(MAKE_DIRECTORY "${OUTPUT}")
set(_names "")
foreach(_dll IN LISTS _found)
    file(COPY "${_dll}" DESTINATION "${OUTPUT}")
    get_filename_component(_name "${_dll}" NAME)
    list(APPEND _names "${_name}")
endforeach()
foreach(_plugin IN LISTS PLUGINS)
    get_filename_component(_sub "${_plugin}" DIRECTORY)
    file(COPY "${PLUGIN_ROOT}/${_plugin}" DESTINATION "${OUTPUT}/${_sub}")
    list(APPEND _names "${_plugin}")
endforeach()
list(SORT _names)
string(REPLACE ";" "\n" _manifest "${_names}")
file(WRITE "${OUTPUT}/../windows-runtime.txt" "${_manifest}\n")
