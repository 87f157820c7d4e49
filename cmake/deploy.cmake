find_package(Python3 REQUIRED COMPONENTS Interpreter)

# zv_program_resources(<target> <description> <logo png>): the program's manifest
# (its own .rc file, beside its sources), and an icon made from its logo and a
# version resource.
function(zv_program_resources target description logo)
  get_target_property(name ${target} OUTPUT_NAME)
  set(ico ${CMAKE_CURRENT_BINARY_DIR}/${name}.ico)
  add_custom_command(OUTPUT ${ico}
    COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/cmake/png2ico.py ${logo} ${ico}
    DEPENDS ${logo} ${PROJECT_SOURCE_DIR}/cmake/png2ico.py
    VERBATIM)
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${name}_program.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/program.rc.in ${rc} @ONLY)
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS ${ico})
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/${name}.rc ${rc} ${ico})
endfunction()

# zv_deploy(<target>): lays the program out as it ships, in deploy/<name>/ of the
# build folder: the program, the DLLs it loads (Qt, QuaZip), Qt's Windows
# platform plugin in platforms/, the Windows Vista style in styles/ (as
# windeployqt ships it: without it what no style sheet covers, such as check
# boxes, takes Qt's plain Windows look), and the mingw runtime DLLs.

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

get_target_property(ZV_VISTA_STYLE_PLUGIN Qt5::QWindowsVistaStylePlugin LOCATION_RELEASE)
if(NOT ZV_VISTA_STYLE_PLUGIN)
  get_target_property(ZV_VISTA_STYLE_PLUGIN Qt5::QWindowsVistaStylePlugin LOCATION)
endif()

function(zv_deploy target)
  get_target_property(name ${target} OUTPUT_NAME)
  set(dir ${CMAKE_BINARY_DIR}/deploy/${name})
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${dir}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}/platforms ${dir}/styles
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${target}> $<TARGET_RUNTIME_DLLS:${target}>
            ${ZV_MINGW_RUNTIME_DLLS} ${dir}
    COMMAND ${CMAKE_COMMAND} -E copy ${ZV_QWINDOWS_PLUGIN} ${dir}/platforms
    COMMAND ${CMAKE_COMMAND} -E copy ${ZV_VISTA_STYLE_PLUGIN} ${dir}/styles
    COMMAND_EXPAND_LISTS
    VERBATIM)
endfunction()
