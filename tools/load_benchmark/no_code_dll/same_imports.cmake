# Reads the import table of DLL and writes into OUT: an import library for
# each DLL it names (every function marked DATA, so that no stub is made), a
# response file that names those libraries, and no_code_imports.c, which
# refers to every import and has an entry that returns TRUE.
execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE dump COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE "\n" ";" lines "${dump}")
file(MAKE_DIRECTORY ${OUT})
set(current "")
set(dlls "")
foreach(line IN LISTS lines)
  if(line MATCHES "^\tDLL Name: (.+)$")
    set(current "${CMAKE_MATCH_1}")
    list(APPEND dlls "${current}")
    set(imports_${current} "")
  elseif(line MATCHES "^The Export Tables" OR line MATCHES "^PE File Base Relocations")
    set(current "")
  elseif(NOT current STREQUAL "" AND line MATCHES "^\t[0-9a-f]+[\t ]+[0-9]+ +([A-Za-z_][A-Za-z0-9_@]*)$")
    list(APPEND imports_${current} "${CMAKE_MATCH_1}")
  endif()
endforeach()
if(NOT dlls)
  message(FATAL_ERROR "no imports read from ${DLL}")
endif()

set(references "")
set(libraries "")
foreach(dll IN LISTS dlls)
  string(MAKE_C_IDENTIFIER "${dll}" stem)
  set(def "LIBRARY \"${dll}\"\nEXPORTS\n")
  foreach(function IN LISTS imports_${dll})
    string(APPEND def "${function} DATA\n")
    string(APPEND references "    \".long __imp__${function}\\n\"\n")
  endforeach()
  file(WRITE ${OUT}/${stem}.def "${def}")
  execute_process(COMMAND ${DLLTOOL} -m i386 -d ${OUT}/${stem}.def -l ${OUT}/lib${stem}.a
    COMMAND_ERROR_IS_FATAL ANY)
  string(APPEND libraries "${OUT}/lib${stem}.a\n")
endforeach()
file(WRITE ${OUT}/import_libraries.rsp "${libraries}")
file(WRITE ${OUT}/no_code_imports.c "\
/* Made from the imports of ${DLL}. */
#include <windows.h>

__asm__(\".section .rdata,\\\"dr\\\"\\n\"
${references}    \".text\\n\");

BOOL WINAPI NoCodeEntry(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)instance;
    (void)reason;
    (void)reserved;
    return TRUE;
}
")
