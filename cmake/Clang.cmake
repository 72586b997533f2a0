# What clang needs to build this project the way Debian's g++ does (the sanitizer builds and
# the fuzz targets use clang). Both lists are empty for every other compiler.
#
# libstdc++ 12 offers std::expected only to compilers that announce C++20 concepts in full;
# clang before 19 announces an older value although it supports all that <expected> needs.
#
# Debian's g++ links with --as-needed; clang does not, so without it every program would load
# every library its dependencies might use, and a logic test would load WebKit at each start.

set(KESTROVA_CLANG_CXX_OPTIONS "")
set(KESTROVA_CLANG_LINK_OPTIONS "")
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  set(KESTROVA_CLANG_LINK_OPTIONS LINKER:--as-needed)
  if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS 19)
    set(KESTROVA_CLANG_CXX_OPTIONS
      $<$<COMPILE_LANGUAGE:CXX>:-U__cpp_concepts> $<$<COMPILE_LANGUAGE:CXX>:-D__cpp_concepts=202002L>)
  endif()
endif()

# LLVM's symbolizer turns the addresses in sanitizer reports into functions and lines (the
# sanitizer builds and the fuzz targets name it to their runtimes); Debian installs it under
# a versioned name.
find_program(KESTROVA_SYMBOLIZER NAMES llvm-symbolizer-16 llvm-symbolizer
  DOC "llvm-symbolizer, for the function names and lines in sanitizer reports")
