find_package(GTest REQUIRED)
include(GoogleTest)

# Environment every test runs in: fixed locale and zone, no display needed, and no session
# bus, so that no test reaches the keyring of the desktop it runs on.
set(VARNOLT_TEST_ENV
  "LC_ALL=C.UTF-8" "TZ=Europe/Moscow" "QT_QPA_PLATFORM=offscreen"
  "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/varnolt-tests-have-no-session-bus"
  "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1" "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")

# How ctest runs a GoogleTest program: 0 gives each test case an entry of its own (handy for
# ctest -R); N > 0 runs the program as N shards, which spares a process start per case.
set(VARNOLT_TEST_SHARDS 0 CACHE STRING "GoogleTest programs as this many ctest shards (0: per case)")

# varnolt_gtest(NAME LABEL DIR [DEPS ...]): one GoogleTest program of all *.cpp in DIR.
function(varnolt_gtest name label dir)
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${ARGN} varnolt_testkit GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    VARNOLT_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    VARNOLT_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures")
  if(VARNOLT_TEST_SHARDS GREATER 0)
    math(EXPR last "${VARNOLT_TEST_SHARDS} - 1")
    foreach(index RANGE ${last})
      add_test(NAME ${name}/${index} COMMAND ${name})
      set_tests_properties(${name}/${index} PROPERTIES LABELS ${label} ENVIRONMENT
        "${VARNOLT_TEST_ENV};GTEST_TOTAL_SHARDS=${VARNOLT_TEST_SHARDS};GTEST_SHARD_INDEX=${index}")
    endforeach()
  else()
    gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST
      PROPERTIES LABELS ${label} ENVIRONMENT "${VARNOLT_TEST_ENV}"
      DISCOVERY_TIMEOUT 60)
  endif()
endfunction()
