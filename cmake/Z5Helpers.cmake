# z5_add_test(NAME SOURCES src... LIBS lib...)
# One GoogleTest binary; its cases are listed when ctest runs, so sanitizer builds list them too.
include(GoogleTest)
function(z5_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 300)
endfunction()

# z5_add_bench(NAME SOURCES src... LIBS lib...)
function(z5_add_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark_main Threads::Threads)
endfunction()

# z5_add_subdirs(dir...): adds each listed folder that has a CMakeLists.txt.
macro(z5_add_subdirs)
  foreach(_z5_dir ${ARGN})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_z5_dir}/CMakeLists.txt)
      add_subdirectory(${_z5_dir})
    endif()
  endforeach()
endmacro()
