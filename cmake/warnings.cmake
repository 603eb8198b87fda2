# Project-wide warning flags, applied per target with zq_warnings(target).
function(zq_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Wconversion -Wno-sign-conversion
      # Designated initializers leave the rest at their defaults on purpose.
      -Wno-missing-field-initializers)
    if(ZQ_WERROR)
      target_compile_options(${target} PRIVATE -Werror)
    endif()
  endif()
endfunction()
