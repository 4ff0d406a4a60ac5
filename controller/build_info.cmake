# Writes OUT, the facts of this build that a run folder's run.json names:
# the source's version (git describe --always --dirty, else the release),
# the stand-in's (the same source; none when the controller is linked to the
# installed simulator's library) and the build type. Run at every build; the
# file is rewritten only when a fact changes.
#   cmake -DSOURCE=DIR -DOUT=FILE -DRELEASE=X.Y -DBUILD_TYPE=T -DSTANDIN=ON|OFF -P build_info.cmake
execute_process(COMMAND git describe --always --dirty
  WORKING_DIRECTORY "${SOURCE}" RESULT_VARIABLE status OUTPUT_VARIABLE version
  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT status EQUAL 0 OR version STREQUAL "")
  set(version "${RELEASE}")
endif()
# the JSON strings below hold plain text only
string(REGEX REPLACE "[^A-Za-z0-9._+~-]" "_" version "${version}")
string(REGEX REPLACE "[^A-Za-z0-9._+~-]" "_" BUILD_TYPE "${BUILD_TYPE}")
if(STANDIN)
  set(standin "\"${version}\"")
else()
  set(standin "null")
endif()
file(CONFIGURE OUTPUT "${OUT}" CONTENT
  "{\"version\": \"${version}\", \"standin_version\": ${standin}, \"build_type\": \"${BUILD_TYPE}\"}\n")
