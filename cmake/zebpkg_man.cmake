# Builds zebpkg.1 from zebpkg's own help with help2man: the top-level help
# and version, then one section per command from `zebpkg COMMAND --help`.
#   cmake -DZEBPKG=... -DHELP2MAN=... -DOUTPUT=... -P zebpkg_man.cmake
set(commands info validate image convert diff sample schema profile
  "profile summary" "profile trace" "profile convert" "profile sample" "profile info" "profile diff" "profile pprof"
  "profile heatmap")
set(include "[COMMANDS]\n")
foreach(command IN LISTS commands)
  separate_arguments(words UNIX_COMMAND "${command}")
  execute_process(COMMAND "${ZEBPKG}" ${words} --help OUTPUT_VARIABLE help RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "zebpkg ${command} --help failed")
  endif()
  # roff: a leading dot or quote would start a request; backslashes escape.
  string(REPLACE "\\" "\\e" help "${help}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" help "${help}")
  string(APPEND include ".SS \"zebpkg ${command}\"\n.nf\n${help}.fi\n")
endforeach()
string(APPEND include "[EXIT STATUS]\n0 success; 1 invalid or unreadable input (for diff: the packages differ); 2 usage error (for diff: trouble).\n")
get_filename_component(dir "${OUTPUT}" DIRECTORY)
file(WRITE "${dir}/zebpkg.h2m" "${include}")
execute_process(
  COMMAND "${HELP2MAN}" --no-info --section=1 --name=inspect,\ check,\ convert\ and\ profile\ zeb40\ application\ packages
          --include=${dir}/zebpkg.h2m --output=${OUTPUT} "${ZEBPKG}"
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "help2man failed")
endif()
