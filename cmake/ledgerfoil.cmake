# Build helpers shared by every folder.

# Builds every test that runs under ThreadSanitizer (scripts/test builds this target in build/tsan).
add_custom_target(ledgerfoil_concurrency_tests)

if(LEDGERFOIL_SANITIZE MATCHES "thread")
  set(LEDGERFOIL_TSAN ON)
else()
  set(LEDGERFOIL_TSAN OFF)
endif()

# ledgerfoil_library(NAME [SOURCES ...] DEPS ... [TEST_DEPS ...] [TEST_LABELS ...])
#   One folder, one static library (by default every .cc that is not *_test.cc or *_main.cc);
#   its *_test.cc files become one test binary, its *_concurrency_test.cc files another.
function(ledgerfoil_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;TEST_DEPS;TEST_LABELS" ${ARGN})
  if(NOT ARG_SOURCES)
    # Every .cc of the folder that is not a test or a program's main.
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
    list(FILTER ARG_SOURCES EXCLUDE REGEX "(_test|_main)\\.cc$")
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cc)
  list(FILTER tests EXCLUDE REGEX "_concurrency_test\\.cc$")
  if(tests)
    ledgerfoil_test(${name}_test SOURCES ${tests} DEPS ${name} ${ARG_TEST_DEPS} LABELS ${ARG_TEST_LABELS})
  endif()
  file(GLOB ctests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_concurrency_test.cc)
  if(ctests)
    ledgerfoil_test(${name}_concurrency_test SOURCES ${ctests} DEPS ${name} ${ARG_TEST_DEPS} LABELS concurrency)
  endif()
endfunction()

# ledgerfoil_test(NAME SOURCES ... DEPS ... [LABELS ...])
#   Files named *_concurrency_test.cc (label "concurrency") also run under ThreadSanitizer;
#   a ThreadSanitizer build registers nothing else.
function(ledgerfoil_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  list(FIND ARG_LABELS concurrency is_concurrency)
  if(LEDGERFOIL_TSAN AND is_concurrency EQUAL -1)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest GTest::gtest_main)
  if(NOT is_concurrency EQUAL -1)
    add_dependencies(ledgerfoil_concurrency_tests ${name})
  endif()
  if(ARG_LABELS)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES LABELS "${ARG_LABELS}")
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
  endif()
endfunction()
