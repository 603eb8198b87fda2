# Tests of a Windows build: GoogleTest from Debian's sources, the native
# simulator server, and ctest running each test program under Wine.
include(${PROJECT_SOURCE_DIR}/cmake/windows_tests.cmake)
zq_googletest()

# zqsim_server runs natively beside Wine, so it is built by a native
# configure of this source tree inside the Windows build tree.
include(ExternalProject)
set(ZQ_NATIVE_DIR ${CMAKE_BINARY_DIR}/native)
ExternalProject_Add(zqsim_native
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${ZQ_NATIVE_DIR}
  CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DZQ_BUILD_TESTS=OFF -DZQ_WERROR=${ZQ_WERROR}
             -DCMAKE_TOOLCHAIN_FILE=
  BUILD_COMMAND ${CMAKE_COMMAND} --build ${ZQ_NATIVE_DIR} --target zqsim_server
  BUILD_BYPRODUCTS ${ZQ_NATIVE_DIR}/sim/zqsim_server
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON)
set(ZQ_SIM_SERVER ${ZQ_NATIVE_DIR}/sim/zqsim_server)

# A GoogleTest program as ctest tests that run it under Wine, zqemu.dll beside
# it and the simulator server beside Wine: SHARDS tests (default 4), each
# running its share of the program's tests in a Wine prefix of its own.
# (Discovery of single tests would have to run the program under Wine at
# build time.)
#   NAME: the tests' name instead of the target's; ENVIRONMENT: set for them.
function(zq_add_wine_test target)
  cmake_parse_arguments(ARG "" "SHARDS;NAME" "LABELS;ENVIRONMENT" ${ARGN})
  if(NOT ARG_NAME)
    set(ARG_NAME ${target})
  endif()
  if(NOT ARG_SHARDS)
    set(ARG_SHARDS 4)
  endif()
  add_dependencies(${target} zqsim_native)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:zqemu> $<TARGET_FILE_DIR:${target}>)
  math(EXPR last "${ARG_SHARDS} - 1")
  foreach(shard RANGE ${last})
    add_test(NAME ${ARG_NAME}_shard${shard}
      COMMAND ${ZQ_RUN_UNDER_WINE} ${ZQ_SIM_SERVER} ${ZQ_WINE_PREFIX}
              ${ZQ_WINE_ARCH} --shard ${shard} ${ARG_SHARDS} $<TARGET_FILE:${target}>)
    set_tests_properties(${ARG_NAME}_shard${shard} PROPERTIES LABELS "${ARG_LABELS};wine")
    if(ARG_ENVIRONMENT)
      set_tests_properties(${ARG_NAME}_shard${shard} PROPERTIES ENVIRONMENT "${ARG_ENVIRONMENT}")
    endif()
  endforeach()
endfunction()
