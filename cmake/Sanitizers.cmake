# Instrumented builds. KESTROVA_SANITIZE names the sanitizers every target of the project is
# built with (libraries, the program, the tools the tests run, the tests themselves):
#   address,undefined   AddressSanitizer (leaks included) and UndefinedBehaviorSanitizer
#   thread              ThreadSanitizer
# Any report ends the process with a failure: UBSan does not recover, and the options the
# tests run with (tests/CMakeLists.txt) halt on the first error.
#
# Such a build is for finding faults, not for shipping: it is compiled at -O1 with line tables
# only (quick to build, still fast enough to run the suites), with assertions enabled whatever
# the build type says, and with libstdc++'s own checks (bounds, empty optionals) under ASan.
# Warnings are the normal build's business.
#
# scripts/test builds them with clang (see there); g++ works as well.

set(KESTROVA_SANITIZE "" CACHE STRING
  "Build every target instrumented: empty, \"address,undefined\" or \"thread\"")
set_property(CACHE KESTROVA_SANITIZE PROPERTY STRINGS "" "address,undefined" "thread")

if(KESTROVA_SANITIZE STREQUAL "")
  return()
elseif(KESTROVA_SANITIZE STREQUAL "address,undefined")
  set(kestrova_sanitizer_flags -fsanitize=address,undefined -fno-sanitize-recover=all)
  add_compile_definitions(_GLIBCXX_ASSERTIONS)
elseif(KESTROVA_SANITIZE STREQUAL "thread")
  set(kestrova_sanitizer_flags -fsanitize=thread)
else()
  message(FATAL_ERROR "KESTROVA_SANITIZE is \"${KESTROVA_SANITIZE}\"; use \"address,undefined\" or \"thread\"")
endif()

# Directory-wide, so they reach every target defined after this point. They follow the build
# type's flags on the command line, so their -O and -g win.
add_compile_options(${kestrova_sanitizer_flags} -fno-omit-frame-pointer -O1 -g1 -UNDEBUG)
add_link_options(${kestrova_sanitizer_flags})
