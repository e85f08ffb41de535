# Precompiled headers for a build without a compiler cache (a first `./z5 run` from a fresh clone,
# CI): the standard library, Qt and GoogleTest headers that nearly every file includes are parsed
# once per kind of target instead of once per file. Each kind has a donor target that makes the
# header; the targets of that kind reuse it, which GCC allows while their flags agree (position-
# independent code alike, macros the headers do not look at). Off with another compiler (clang
# refuses a header made under other macros) and where a compiler launcher such as ccache is set: the
# cache already saves the work, and it would not cache a file compiled with a precompiled header
# without a sloppiness setting of its own. -DZ5_PRECOMPILED_HEADERS=ON/OFF decides it by hand.
set(_z5_pch_default OFF)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT CMAKE_CXX_COMPILER_LAUNCHER AND NOT Z5_FUZZ)
  set(_z5_pch_default ON)
endif()
option(Z5_PRECOMPILED_HEADERS "Precompiled standard library, Qt and GoogleTest headers" ${_z5_pch_default})

# The standard headers most of our files include (counted over the tree); <iostream> and the rarer
# ones stay out, as every file would pay for loading them.
set(Z5_PCH_STANDARD <algorithm> <array> <atomic> <cerrno> <chrono> <condition_variable> <cstdint>
    <cstdio> <cstdlib> <cstring> <exception> <filesystem> <fstream> <functional> <map> <memory>
    <mutex> <optional> <stdexcept> <string> <string_view> <system_error> <thread> <utility> <vector>)
set(Z5_PCH_QT <QObject> <QString> <QStringList> <QList> <QVariant> <QCoreApplication> <QTimer>
    <QDBusConnection> <QDBusConnectionInterface> <QDBusMessage>)
set(Z5_PCH_TEST <gtest/gtest.h> <gmock/gmock.h>)
# C++ headers for C++ files only: a target's C files (the version record) get the donor's C header...
list(TRANSFORM Z5_PCH_STANDARD REPLACE "^<(.*)>$" "$<$<COMPILE_LANGUAGE:CXX>:<\\1$<ANGLE-R>>")
list(TRANSFORM Z5_PCH_QT REPLACE "^<(.*)>$" "$<$<COMPILE_LANGUAGE:CXX>:<\\1$<ANGLE-R>>")
list(TRANSFORM Z5_PCH_TEST REPLACE "^<(.*)>$" "$<$<COMPILE_LANGUAGE:CXX>:<\\1$<ANGLE-R>>")
# ... and one C header, without which CMake makes no C header to reuse.
list(APPEND Z5_PCH_STANDARD "$<$<COMPILE_LANGUAGE:C>:<stdint.h$<ANGLE-R>>")

# With the standard headers taken from a precompiled header, GCC 12 no longer treats them as system
# headers for its -Warray-bounds and -Wstringop-overflow checks at -O2 and reports its known false
# positives inside std::string's copy (char_traits.h) in files that build strings; those files
# compile clean without the header. So a file that uses one leaves these two checks to the builds
# without (every build with the compiler cache, the developers' own among them).
set(Z5_PCH_OPTIONS -Wno-array-bounds -Wno-stringop-overflow)

# Whether `target` compiles with Qt's flags (Qt asks for -fPIC, and a precompiled header made
# without them does not serve it): Qt among its own libraries or those its libraries pass on.
function(_z5_uses_qt target result)
  set(${result} FALSE PARENT_SCOPE)
  set(_seen "")
  set(_todo ${target})
  while(_todo)
    list(POP_FRONT _todo _item)
    if(_item IN_LIST _seen OR _item MATCHES "^\\$<LINK_ONLY:")
      continue()
    endif()
    list(APPEND _seen ${_item})
    if(_item MATCHES "^Qt6::")
      set(${result} TRUE PARENT_SCOPE)
      return()
    endif()
    if(NOT TARGET ${_item})
      continue()
    endif()
    get_target_property(_imported ${_item} IMPORTED)
    if(_imported)
      continue()
    endif()
    set(_property INTERFACE_LINK_LIBRARIES)
    if(_item STREQUAL target)
      set(_property LINK_LIBRARIES)
    endif()
    get_target_property(_links ${_item} ${_property})
    if(_links)
      list(APPEND _todo ${_links})
    endif()
  endwhile()
endfunction()

# A target worth its share: a library or test program of ours with several files to compile.
function(_z5_pch_worth target result)
  set(${result} FALSE PARENT_SCOPE)
  get_target_property(_sources ${target} SOURCES)
  set(_count 0)
  foreach(_source IN LISTS _sources)
    if(_source MATCHES "\\.cpp$")
      math(EXPR _count "${_count} + 1")
    endif()
  endforeach()
  if(_count GREATER_EQUAL 3)
    set(${result} TRUE PARENT_SCOPE)
  endif()
endfunction()

# z5_precompile_headers(DIR): every library and test program below DIR reuses the donor of its kind.
function(z5_precompile_headers dir)
  if(NOT Z5_PRECOMPILED_HEADERS)
    return()
  endif()
  # Each donor has a C file as well, so that targets with C files find a header for them too.
  set(_pch ${PROJECT_BINARY_DIR}/z5_pch)
  file(WRITE ${_pch}/donor.cpp "// The donor of a precompiled header: nothing of its own.\n")
  file(WRITE ${_pch}/donor_c.c "/* The donor of a precompiled header, for C files. */\nint z5_pch_donor;\n")
  file(WRITE ${_pch}/donor_main.cpp "int main() { return 0; }\n")
  add_library(z5_pch_core STATIC EXCLUDE_FROM_ALL ${_pch}/donor.cpp ${_pch}/donor_c.c)
  target_precompile_headers(z5_pch_core PRIVATE ${Z5_PCH_STANDARD})
  # Programs are position-independent executables, libraries position-independent code: a header
  # made for one does not serve the other.
  add_executable(z5_pch_program EXCLUDE_FROM_ALL ${_pch}/donor_main.cpp ${_pch}/donor_c.c)
  target_precompile_headers(z5_pch_program PRIVATE ${Z5_PCH_STANDARD})
  if(TARGET Qt6::Core AND TARGET Qt6::DBus)
    add_library(z5_pch_qt STATIC EXCLUDE_FROM_ALL ${_pch}/donor.cpp ${_pch}/donor_c.c)
    target_link_libraries(z5_pch_qt PRIVATE Qt6::Core Qt6::DBus)
    target_precompile_headers(z5_pch_qt PRIVATE ${Z5_PCH_STANDARD} ${Z5_PCH_QT})
  endif()
  if(TARGET GTest::gtest)
    add_executable(z5_pch_test EXCLUDE_FROM_ALL ${_pch}/donor_main.cpp ${_pch}/donor_c.c)
    target_link_libraries(z5_pch_test PRIVATE GTest::gmock GTest::gtest)
    target_precompile_headers(z5_pch_test PRIVATE ${Z5_PCH_STANDARD} ${Z5_PCH_TEST})
    if(TARGET z5_pch_qt)
      # Test programs of Qt code: Qt's -fPIC over the programs' -fPIE.
      add_executable(z5_pch_test_qt EXCLUDE_FROM_ALL ${_pch}/donor_main.cpp ${_pch}/donor_c.c)
      target_link_libraries(z5_pch_test_qt PRIVATE GTest::gmock GTest::gtest Qt6::Core Qt6::DBus)
      target_precompile_headers(z5_pch_test_qt PRIVATE ${Z5_PCH_STANDARD} ${Z5_PCH_TEST} ${Z5_PCH_QT})
    endif()
  endif()
  foreach(_donor z5_pch_core z5_pch_program z5_pch_qt z5_pch_test z5_pch_test_qt)
    if(TARGET ${_donor})
      target_compile_options(${_donor} PRIVATE ${Z5_PCH_OPTIONS})
    endif()
  endforeach()

  set(_dirs ${dir})
  while(_dirs)
    list(POP_FRONT _dirs _current)
    get_property(_sub DIRECTORY ${_current} PROPERTY SUBDIRECTORIES)
    list(APPEND _dirs ${_sub})
    get_property(_targets DIRECTORY ${_current} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(_target IN LISTS _targets)
      if(_target MATCHES "^z5_pch_")
        continue()
      endif()
      get_target_property(_type ${_target} TYPE)
      get_target_property(_links ${_target} LINK_LIBRARIES)
      _z5_pch_worth(${_target} _worth)
      if(NOT _worth)
        continue()
      endif()
      _z5_uses_qt(${_target} _qt)
      set(_donor "")
      if(_type STREQUAL "EXECUTABLE" AND "GTest::gtest_main" IN_LIST _links)
        set(_donor z5_pch_test)
        if(_qt)
          set(_donor z5_pch_test_qt)
        endif()
      elseif(_type STREQUAL "EXECUTABLE" AND NOT _qt)
        set(_donor z5_pch_program)
      elseif(_type MATCHES "^(STATIC|SHARED)_LIBRARY$")
        set(_donor z5_pch_core)
        if(_qt)
          set(_donor z5_pch_qt)
        endif()
      endif()
      if(_donor AND TARGET ${_donor})
        target_precompile_headers(${_target} REUSE_FROM ${_donor})
        target_compile_options(${_target} PRIVATE ${Z5_PCH_OPTIONS})
      endif()
    endforeach()
  endwhile()
endfunction()
