# zv_deploy(<target>): lays the program out as it ships, in deploy/<name>/ of the
# build folder: the program, the DLLs it loads (Qt, QuaZip), Qt's Windows
# platform plugin in platforms/, and the mingw runtime DLLs.

set(ZV_MINGW_RUNTIME_DLLS)
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  # Plain file names: the posix-thread compiler's own folder comes first.
  find_file(ZV_DLL_${dll} ${dll} PATHS ${ZV_MINGW_RUNTIME_DIRS} NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT ZV_DLL_${dll})
    message(FATAL_ERROR "${dll} not found in ${ZV_MINGW_RUNTIME_DIRS}: run scripts/setup-windows")
  endif()
  list(APPEND ZV_MINGW_RUNTIME_DLLS ${ZV_DLL_${dll}})
endforeach()

get_target_property(ZV_QWINDOWS_PLUGIN Qt5::QWindowsIntegrationPlugin LOCATION_RELEASE)
if(NOT ZV_QWINDOWS_PLUGIN)
  get_target_property(ZV_QWINDOWS_PLUGIN Qt5::QWindowsIntegrationPlugin LOCATION)
endif()

function(zv_deploy target)
  get_target_property(name ${target} OUTPUT_NAME)
  set(dir ${CMAKE_BINARY_DIR}/deploy/${name})
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${dir}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}/platforms
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${target}> $<TARGET_RUNTIME_DLLS:${target}>
            ${ZV_MINGW_RUNTIME_DLLS} ${dir}
    COMMAND ${CMAKE_COMMAND} -E copy ${ZV_QWINDOWS_PLUGIN} ${dir}/platforms
    COMMAND_EXPAND_LISTS
    VERBATIM)
endfunction()
