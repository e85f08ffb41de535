# The hardening Debian builds its packages with, for every build that is not instrumented (the
# sanitizer and fuzz builds bring their own checks): the flags `dpkg-buildflags` gives with every
# hardening feature on, plus stack-clash and control-flow protection, which newer dpkg releases give
# too. Flags the caller already passes (a distribution's CXXFLAGS) are not given twice.
#   Z5_HARDEN=OFF builds without them.
option(Z5_HARDEN "Build with Debian's hardening flags" ON)
if(NOT Z5_HARDEN OR Z5_SANITIZE OR Z5_FUZZ)
  return()
endif()

# PIE programs: position-independent code is already on; this links them as such.
include(CheckPIESupported)
check_pie_supported()

set(_z5_compile_flags -fstack-protector-strong -Wformat -Werror=format-security)
set(_z5_fortify -D_FORTIFY_SOURCE=2)
set(_z5_link_flags -Wl,-z,relro -Wl,-z,now)
find_program(Z5_DPKG_BUILDFLAGS dpkg-buildflags)
if(Z5_DPKG_BUILDFLAGS)
  # Only the hardening flags: optimisation, debug information and path maps are the build type's.
  set(_z5_compile_flags)
  set(_z5_fortify)
  set(_z5_link_flags)
  foreach(_var CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                            ${Z5_DPKG_BUILDFLAGS} --get ${_var}
                    OUTPUT_VARIABLE _flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(_flags UNIX_COMMAND "${_flags}")
    foreach(_flag IN LISTS _flags)
      if(_flag MATCHES "^-D_FORTIFY_SOURCE")
        list(APPEND _z5_fortify ${_flag})
      elseif(_flag MATCHES "^-Wl,-z,")
        list(APPEND _z5_link_flags ${_flag})
      elseif(_flag MATCHES "^-(fstack-protector|fstack-clash-protection|fcf-protection|Wformat|Werror=format)")
        list(APPEND _z5_compile_flags ${_flag})
      endif()
    endforeach()
  endforeach()
endif()
foreach(_flag -fstack-clash-protection -fcf-protection)
  if(NOT "${_z5_compile_flags}" MATCHES "${_flag}")
    list(APPEND _z5_compile_flags ${_flag})
  endif()
endforeach()

# A flag the caller set already stays as the caller set it.
set(_z5_given "${CMAKE_C_FLAGS} ${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${CMAKE_BUILD_TYPE}}")
foreach(_list _z5_compile_flags _z5_fortify)
  foreach(_flag IN LISTS ${_list})
    string(REGEX REPLACE "=.*" "" _name "${_flag}")
    string(FIND "${_z5_given}" "${_name}" _at)
    if(_at GREATER_EQUAL 0)
      list(REMOVE_ITEM ${_list} ${_flag})
    endif()
  endforeach()
endforeach()

message(STATUS "Hardening: ${_z5_compile_flags};${_z5_fortify};${_z5_link_flags}")
add_compile_options(${_z5_compile_flags})
# Fortified functions need the optimiser; without it glibc warns and checks nothing.
list(TRANSFORM _z5_fortify REPLACE "^-D" "")
add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:${_z5_fortify}>)
add_link_options(${_z5_link_flags})
