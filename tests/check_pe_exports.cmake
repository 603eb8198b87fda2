# Checks a Windows DLL: its export table holds exactly the interface's names,
# undecorated, and it imports from system DLLs only (the C and C++ runtimes
# are linked in). -DLIB=path -DNAMES=file -DOBJDUMP=objdump
cmake_policy(VERSION 3.25)
execute_process(COMMAND ${OBJDUMP} -p ${LIB} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${LIB}")
endif()

# Exported names: the "[Ordinal/Name Pointer] Table" lines "\t[   n] Name".
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n([^\n]+\n)*" table "${out}")
string(REGEX MATCHALL "\\[ *[0-9]+\\] [^\n]+" entries "${table}")
set(actual)
foreach(entry IN LISTS entries)
  string(REGEX REPLACE "^\\[ *[0-9]+\\] " "" name "${entry}")
  list(APPEND actual "${name}")
endforeach()
list(SORT actual)
file(STRINGS ${NAMES} expected)
list(SORT expected)
if(NOT actual STREQUAL expected)
  message(FATAL_ERROR "exported names differ\n expected: ${expected}\n actual:   ${actual}")
endif()

# Imported DLLs: the system's only.
set(system_dlls kernel32.dll user32.dll msvcrt.dll ucrtbase.dll advapi32.dll ntdll.dll)
string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${out}")
foreach(line IN LISTS imports)
  string(REGEX REPLACE "^DLL Name: " "" dll "${line}")
  string(STRIP "${dll}" dll)
  string(TOLOWER "${dll}" lower)
  if(NOT lower IN_LIST system_dlls AND NOT lower MATCHES "^api-ms-win-")
    message(FATAL_ERROR "${LIB} imports ${dll}, which is not a system DLL")
  endif()
endforeach()
