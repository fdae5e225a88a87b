# Builds zebpkg-fleet.1 from the command's own help with help2man: the top
# level, then a section per command from `zebpkg-fleet COMMAND --help`; and a
# page per command in PAGES (zebpkg-fleet-summary.1, zebpkg-fleet-compare.1, ...),
# gzipped with COMPRESS.
#   cmake -DFLEET=... -DPYTHONPATH=... -DHELP2MAN=... -DOUTPUT=... -DSECTIONS=... -DPAGES=... [-DCOMPRESS=ON]
#         -P zebpkg_fleet_man.cmake
include("${CMAKE_CURRENT_LIST_DIR}/command_pages.cmake")
set(ENV{PYTHONPATH} "${PYTHONPATH}")
# The commands, with what their NAME lines say.
set(commands summary compare history)
set(descriptions "the fleet's cycles and percentiles per group"
                 "candidate runs against the baseline runs' spread (exit 1: a regression)"
                 "where a series of runs changed, and on which tiles (exit 1 with --fail-on-change)")
set(include "[COMMANDS]\n")
foreach(command IN LISTS commands)
  zeb_command_help("${FLEET}" "${command}" help)
  zeb_roff_text("${help}" help)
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

zeb_clear_pages("${PAGES}")
foreach(command description IN ZIP_LISTS commands descriptions)
  zeb_command_page("${FLEET}" "${command}" "zebpkg-fleet-${command}" "${description}"
                   "[SEE ALSO]\n.BR zebpkg\\-fleet (1)\n(the exit status, clocks, odd samples, percentiles, the environment),\n.BR zebpkg (1)\n"
                   "${PAGES}")
endforeach()
