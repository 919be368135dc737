# The Windows-only parts of the build: the host's Windows start, the
# executable's resources, the installer program and the Windows tests. Read by
# project() through the toolchain file; the targets they build on are made by
# the shared folders, so the parts are added once the top folder is done.
if(NOT WIN32)
  return()
endif()

function(installer_windows_parts)
  set(src ${PROJECT_SOURCE_DIR})
  set(bin ${PROJECT_BINARY_DIR})

  installer_sources(host_win_sources ${src}/host/win)
  if(host_win_sources AND TARGET host)
    add_library(host_win STATIC ${host_win_sources} ${src}/host/host_default.cpp)
    target_link_libraries(host_win PUBLIC host PRIVATE advapi32 comctl32 user32)
  endif()

  # The program itself: a windowed program (no console) with its resources.
  if(TARGET host_win AND TARGET installer_core AND TARGET config AND EXISTS "${PAGES_DIST}/index.html")
    add_asset_table(installer_assets_win "${PAGES_DIST}")
    add_executable(corlix-mail-setup WIN32 ${src}/src/main.cpp ${src}/win/resources.rc)
    target_link_libraries(corlix-mail-setup PRIVATE installer_core config host_win installer_assets_win)
  endif()

  if(INSTALLER_TESTS AND EXISTS ${src}/tests/win/CMakeLists.txt)
    add_subdirectory(${src}/tests/win ${bin}/tests/win)
  endif()
endfunction()

cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL installer_windows_parts)
