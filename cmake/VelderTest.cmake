find_package(GTest REQUIRED)
include(GoogleTest)

# velder_test(NAME sources... LIBS libs...): one test executable per subsystem,
# each test case registered with ctest on its own so failures are reported singly.
function(velder_test name)
  cmake_parse_arguments(VT "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${VT_SOURCES})
  target_link_libraries(${name} PRIVATE ${VT_LIBS} velder_test_support GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endfunction()

# velder_postgres_test(NAME): a server test executable run once more, whole, as
# one ctest test with its data on PostgreSQL (a cluster the run starts itself).
function(velder_postgres_test name)
  add_test(NAME ${name}.postgres COMMAND ${name})
  set_tests_properties(${name}.postgres PROPERTIES ENVIRONMENT VELDER_TEST_BACKEND=postgres TIMEOUT 300)
endfunction()
