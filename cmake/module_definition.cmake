# The module-definition file of zqemu.dll, written at configure time from the
# one list of exported names (one name a line). Names that are a second name
# of another entry point export that entry point.
set(ZQ_EXPORT_ALIASES
  "JtagReset1=JtagReset"
  "OptionErase=SubSectorInFlashErase")

function(zq_module_definition names_file def_file)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${names_file})
  file(STRINGS ${names_file} names)
  set(lines "LIBRARY zqemu.dll\nEXPORTS\n")
  foreach(name IN LISTS names)
    string(STRIP "${name}" name)
    if(name STREQUAL "")
      continue()
    endif()
    set(entry "${name}")
    foreach(alias IN LISTS ZQ_EXPORT_ALIASES)
      string(REPLACE "=" ";" pair "${alias}")
      list(GET pair 0 second)
      list(GET pair 1 first)
      if(name STREQUAL second)
        set(entry "${second}=${first}")
      endif()
    endforeach()
    string(APPEND lines "  ${entry}\n")
  endforeach()
  # Written only when it changes, so that a configure does not relink.
  file(CONFIGURE OUTPUT ${def_file} CONTENT "${lines}" @ONLY)
endfunction()
