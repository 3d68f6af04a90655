# Helpers of the Windows build (cross-built with MinGW-w64, run under wine).

# Sets <var> to the paths of the MinGW C++ runtime DLLs that the programs and
# Qt link: libstdc++, libgcc_s and winpthread.
function(quorvel_mingw_runtime_dlls var)
  set(dlls)
  foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
      message(FATAL_ERROR "${CMAKE_CXX_COMPILER} does not know where ${dll} is")
    endif()
    list(APPEND dlls ${path})
  endforeach()
  set(${var} ${dlls} PARENT_SCOPE)
endfunction()

# Makes CTest run the build's programs under wine: writes <build>/run-under-wine
# (from tests/run-under-wine.in), with the folders of the runtime DLLs and any
# further folders given on the programs' search path, and sets
# CMAKE_CROSSCOMPILING_EMULATOR to it for the targets made after the call.
function(quorvel_run_under_wine)
  quorvel_mingw_runtime_dlls(dlls)
  set(dirs ${ARGN})
  foreach(dll IN LISTS dlls)
    get_filename_component(dir ${dll} DIRECTORY)
    list(APPEND dirs ${dir})
  endforeach()
  list(REMOVE_DUPLICATES dirs)
  set(QUORVEL_WINE_DLL_DIRS "${dirs}")
  set(QUORVEL_WINE_PREFIX ${PROJECT_BINARY_DIR}/wine)
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../../tests/run-under-wine.in
                 ${PROJECT_BINARY_DIR}/run-under-wine @ONLY USE_SOURCE_PERMISSIONS)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_BINARY_DIR}/run-under-wine PARENT_SCOPE)
endfunction()
