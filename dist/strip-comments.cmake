# Run by CPack before it packs (CPACK_PRE_BUILD_SCRIPTS): the programs lose
# the compiler's .comment section, as Debian's own packaging strips it; the
# rest of the stripping is CPack's (CPACK_STRIP_FILES).
# The package's one component group (ALL_COMPONENTS_IN_ONE) is a folder of
# the staging directory.
file(GLOB_RECURSE programs LIST_DIRECTORIES false
  "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/usr/bin/*"
  "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/usr/lib/vantorel-lite/*")
foreach(program IN LISTS programs)
  file(READ "${program}" magic LIMIT 4 HEX)
  if(magic STREQUAL "7f454c46")
    execute_process(COMMAND objcopy --remove-section=.comment "${program}"
      COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()
