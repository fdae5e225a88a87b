# Builds zebpkg-fleet.1 from the command's own help with help2man: the top
# level, then a section per command from `zebpkg-fleet COMMAND --help`.
#   cmake -DFLEET=... -DPYTHONPATH=... -DHELP2MAN=... -DOUTPUT=... -DSECTIONS=... -P zebpkg_fleet_man.cmake
set(ENV{PYTHONPATH} "${PYTHONPATH}")
set(include "[COMMANDS]\n")
foreach(command summary compare history)
  execute_process(COMMAND "${FLEET}" ${command} --help OUTPUT_VARIABLE help RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "zebpkg-fleet ${command} --help failed")
  endif()
  # roff: a leading dot or quote would start a request; backslashes escape.
  string(REPLACE "\\" "\\e" help "${help}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" help "${help}")
  string(APPEND include ".SS \"zebpkg-fleet ${command}\"\n.nf\n${help}.fi\n")
endforeach()
file(READ "${SECTIONS}" sections)
string(APPEND include "${sections}")
get_filename_component(dir "${OUTPUT}" DIRECTORY)
file(WRITE "${dir}/zebpkg-fleet.h2m" "${include}")
execute_process(
  COMMAND "${HELP2MAN}" --no-info --section=1 --name=summaries\ and\ regression\ gates\ over\ many\ zeb40\ profile\ reports
          --include=${dir}/zebpkg-fleet.h2m --output=${OUTPUT} "${FLEET}"
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "help2man failed")
endif()
