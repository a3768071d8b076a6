# One interface target that every target links: warnings as errors and the
# strict Qt string defines, so that no implicit 8-bit conversion can mangle
# Windows-1251 text.
add_library(vantorel_flags INTERFACE)
target_compile_options(vantorel_flags INTERFACE
  -Wall -Wextra -Wpedantic -Werror -Wold-style-cast -Wshadow)
target_compile_definitions(vantorel_flags INTERFACE
  QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII QT_NO_CAST_FROM_BYTEARRAY
  QT_NO_URL_CAST_FROM_STRING QT_NO_KEYWORDS)

# The hardening Debian builds its packages with (dpkg-buildflags: fortified
# functions, stack protector, read-only relocations bound at start), so that
# the shipped program is what an admin expects of a Debian binary. Left out
# of the sanitizer build, whose runtime replaces what fortify checks.
find_program(DPKG_BUILDFLAGS dpkg-buildflags)
if(DPKG_BUILDFLAGS AND NOT VANTOREL_SANITIZE)
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
              ${DPKG_BUILDFLAGS} --get ${kind}
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    # The build type chooses optimisation and debug information.
    list(FILTER flags EXCLUDE REGEX "^-(g|O[0-9s]?)$")
    set(DEB_${kind} ${flags})
  endforeach()
  target_compile_options(vantorel_flags INTERFACE ${DEB_CPPFLAGS} ${DEB_CXXFLAGS})
  target_link_options(vantorel_flags INTERFACE ${DEB_LDFLAGS})
endif()

if(VANTOREL_SANITIZE)
  target_compile_options(vantorel_flags INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(vantorel_flags INTERFACE -fsanitize=address,undefined)
endif()

if(VANTOREL_FUZZ)
  # Coverage feedback from the libraries too, not only from the fuzz targets.
  target_compile_options(vantorel_flags INTERFACE -fsanitize=fuzzer-no-link)
endif()

# vantorel_add_test(NAME SOURCES ... LIBS ...): one QtTest executable, one ctest.
function(vantorel_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE vantorel_flags Qt6::Test ${T_LIBS})
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;${T_ENV}" TIMEOUT 300)
endfunction()

# vantorel_add_fuzzer(NAME SOURCES ... LIBS ... [SECONDS n]): a libFuzzer target,
# built only in the fuzz configuration and run for a bounded time by ctest.
function(vantorel_add_fuzzer name)
  cmake_parse_arguments(F "" "SECONDS" "SOURCES;LIBS" ${ARGN})
  if(NOT VANTOREL_FUZZ)
    return()
  endif()
  if(NOT F_SECONDS)
    set(F_SECONDS 20)
  endif()
  add_executable(${name} ${F_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE vantorel_flags ${F_LIBS})
  add_test(NAME ${name}
    COMMAND ${name} -max_total_time=${F_SECONDS} -rss_limit_mb=2048
            -print_final_stats=0 -close_fd_mask=3)
  set_tests_properties(${name} PROPERTIES TIMEOUT 300 LABELS fuzz)
endfunction()

# Adds every subfolder of the current folder that has a CMakeLists.txt: one
# folder per area under tests/ and bench/.
function(vantorel_add_area_folders)
  file(GLOB areas LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(area IN LISTS areas)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${area}/CMakeLists.txt)
      add_subdirectory(${area})
    endif()
  endforeach()
endfunction()
