# 8051 programs compiled with SDCC at build time, for the tests and
# benchmarks that run real code in the core and in ucsim's s51.
find_program(ZQ_SDCC sdcc)
find_program(ZQ_S51 s51)

# zq_sdcc_programs(TARGET DIR SOURCE...): each SOURCE (a .c file) becomes
# DIR/NAME.ihx with its linker map DIR/NAME.map; TARGET builds them all.
# HEADERS lists files the sources include.
function(zq_sdcc_programs target dir)
  cmake_parse_arguments(ARG "" "" "SOURCES;HEADERS" ${ARGN})
  set(outputs)
  foreach(source IN LISTS ARG_SOURCES)
    get_filename_component(name ${source} NAME_WE)
    get_filename_component(path ${source} ABSOLUTE)
    add_custom_command(
      OUTPUT ${dir}/${name}.ihx ${dir}/${name}.map
      COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
      COMMAND ${ZQ_SDCC} -mmcs51 --less-pedantic -o ${dir}/${name}.ihx ${path}
      DEPENDS ${path} ${ARG_HEADERS}
      COMMENT "SDCC ${name}.c"
      VERBATIM)
    list(APPEND outputs ${dir}/${name}.ihx)
  endforeach()
  add_custom_target(${target} ALL DEPENDS ${outputs})
endfunction()

# zq_sdcc_debug_program(TARGET DIR NAME SOURCES a.c b.c [OPTIONS ...]
# [HEADERS ...]): the modules compiled with --debug one by one and linked
# (the first is the main module), leaving DIR/NAME.ihx, its linked .cdb and
# .map, and each module's .rst listing in DIR. TARGET builds it.
function(zq_sdcc_debug_program target dir name)
  cmake_parse_arguments(ARG "" "" "SOURCES;OPTIONS;HEADERS" ${ARGN})
  set(rels)
  foreach(source IN LISTS ARG_SOURCES)
    get_filename_component(module ${source} NAME_WE)
    get_filename_component(path ${source} ABSOLUTE)
    add_custom_command(
      OUTPUT ${dir}/${module}.rel
      COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
      COMMAND ${ZQ_SDCC} -mmcs51 --debug ${ARG_OPTIONS} -c -o ${dir}/ ${path}
      DEPENDS ${path} ${ARG_HEADERS}
      COMMENT "SDCC --debug ${module}.c"
      VERBATIM)
    list(APPEND rels ${dir}/${module}.rel)
  endforeach()
  add_custom_command(
    OUTPUT ${dir}/${name}.ihx ${dir}/${name}.cdb ${dir}/${name}.map
    COMMAND ${ZQ_SDCC} -mmcs51 --debug ${ARG_OPTIONS} -o ${dir}/${name}.ihx ${rels}
    DEPENDS ${rels}
    COMMENT "SDCC link ${name}.ihx"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${dir}/${name}.ihx)
endfunction()
