# Project-wide warning flags, applied per target with zq_warnings(target).
function(zq_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Wconversion -Wno-sign-conversion
      # Designated initializers leave the rest at their defaults on purpose.
      -Wno-missing-field-initializers)
    # GCC 12 warns falsely (-Wrestrict) on std::string concatenations inlined
    # at -O3, which breaks release builds with warnings as errors.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
      target_compile_options(${target} PRIVATE -Wno-restrict)
    endif()
    if(ZQ_WERROR)
      target_compile_options(${target} PRIVATE -Werror)
    endif()
  endif()
endfunction()
