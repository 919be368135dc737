# Builds the wizard page with its own tool chain (npm, Vite) as part of the
# native build, so that the program always embeds the page of its own sources
# and VERSION_URL reaches the page as a build setting.
#
# Defines the target `page_dist` and sets PAGE_DIST_DIR / PAGE_DIST_STAMP.

set(page_src "${PROJECT_SOURCE_DIR}/pages")
set(PAGE_DIST_DIR "${CMAKE_BINARY_DIR}/pages/dist")
set(PAGE_DIST_STAMP "${CMAKE_BINARY_DIR}/pages/dist.stamp")

find_program(NPM_PROGRAM npm)
if(NOT NPM_PROGRAM)
  message(FATAL_ERROR "npm is needed to build the page; run scripts/install-deps")
endif()
if(NOT EXISTS "${page_src}/node_modules")
  message(FATAL_ERROR "The page's npm packages are missing; run scripts/install-deps (npm ci in pages/)")
endif()

file(GLOB_RECURSE page_inputs CONFIGURE_DEPENDS
  "${page_src}/src/*" "${page_src}/public/*")
list(APPEND page_inputs
  "${page_src}/index.html" "${page_src}/vite.config.ts" "${page_src}/tsconfig.json"
  "${page_src}/package.json" "${page_src}/package-lock.json")

add_custom_command(
  OUTPUT "${PAGE_DIST_STAMP}"
  COMMAND ${CMAKE_COMMAND} -E env "VERSION_URL=${VERSION_URL}"
          "${NPM_PROGRAM}" run --silent build -- --outDir "${PAGE_DIST_DIR}" --emptyOutDir
  COMMAND ${CMAKE_COMMAND} -E touch "${PAGE_DIST_STAMP}"
  WORKING_DIRECTORY "${page_src}"
  DEPENDS ${page_inputs}
  COMMENT "Building the wizard page (VERSION_URL=${VERSION_URL})"
  VERBATIM)
add_custom_target(page_dist DEPENDS "${PAGE_DIST_STAMP}")
