# CPack's post-build step: each debug package made is completed by debug_package.sh.
foreach(_file IN LISTS CPACK_PACKAGE_FILES)
  if(_file MATCHES "\\.ddeb$")
    execute_process(COMMAND sh ${CPACK_Z5_DEBUG_PACKAGE_SCRIPT} ${_file}
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()
