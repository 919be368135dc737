# cmake -DARCHIVE=<made archive> -DLISTS=<top-level CMakeLists.txt> -P check_digest.cmake
#
# The default ARCHIVE_SHA256 must name the demo archive the build makes, or a
# default build would refuse its own demo download. The default is read from
# the top-level list file itself, since the cache may hold a release value.
file(SHA256 "${ARCHIVE}" made)
file(READ "${LISTS}" lists)
if(NOT lists MATCHES "set\\(ARCHIVE_SHA256 \"([0-9a-fA-F]+)\"")
  message(FATAL_ERROR "no default ARCHIVE_SHA256 in ${LISTS}")
endif()
string(TOLOWER "${CMAKE_MATCH_1}" default)
if(NOT made STREQUAL default)
  message(FATAL_ERROR "the demo archive's digest is ${made}, the default ARCHIVE_SHA256 is ${default}")
endif()
message(STATUS "demo archive digest ${made} is the default ARCHIVE_SHA256")
