# Project-wide warning flags, applied per target with zq_warnings(target).
function(zq_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Wconversion -Wno-sign-conversion
      # Designated initializers leave the rest at their defaults on purpose.
      -Wno-missing-field-initializers)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
      # GCC 12 reports impossible overlaps inside std::basic_string at -O3
      # (a false positive of its own inlining, fixed in GCC 13).
      target_compile_options(${target} PRIVATE -Wno-restrict)
    endif()
    if(ZQ_WERROR)
      target_compile_options(${target} PRIVATE -Werror)
    endif()
  endif()
endfunction()
