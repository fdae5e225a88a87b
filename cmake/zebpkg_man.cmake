# Builds zebpkg.1 from zebpkg's own help with help2man: the top-level help
# and version, then one section per command from `zebpkg COMMAND --help`;
# and a page per command in PAGES (zebpkg-profile-barriers.1 and so on, from
# the same help), gzipped with COMPRESS.
#   cmake -DZEBPKG=... -DHELP2MAN=... -DOUTPUT=... -DSCHEMA=... -DSECTIONS=... -DPAGES=... [-DCOMPRESS=ON]
#         -P zebpkg_man.cmake
include("${CMAKE_CURRENT_LIST_DIR}/command_pages.cmake")
# The commands, as zebpkg's own help lists them, so that a new one is
# documented without being named here.
zeb_listed_subcommands("${ZEBPKG}" "" commands descriptions)
zeb_listed_subcommands("${ZEBPKG}" "profile" profile_commands profile_descriptions)
list(APPEND commands ${profile_commands})
list(APPEND descriptions ${profile_descriptions})
# The exit statuses: every command's, then those of the commands whose own
# differ (roff, each a .TP paragraph's text).
set(every_status "0 success; 1 an input is invalid or unreadable (validate: a package failed); 2 a usage error.")
set(own_status_commands "diff" "profile diff" "profile barriers")
set(own_statuses
  "0 the packages are equal; 1 they differ; 2 trouble (usage, or an input that does not read)."
  "0 success; 1 a group grew beyond \\-\\-fail\\-above; 2 trouble."
  "0 success; 1 the report has no barriers, or barriers that cannot be matched.")
set(include "[COMMANDS]\n")
foreach(command IN LISTS commands)
  zeb_command_help("${ZEBPKG}" "${command}" help)
  zeb_roff_text("${help}" help)
  string(APPEND include ".SS \"zebpkg ${command}\"\n.nf\n${help}.fi\n")
endforeach()
string(APPEND include "[EXIT STATUS]\n.TP\n.B every command\n${every_status}\n")
foreach(command status IN ZIP_LISTS own_status_commands own_statuses)
  string(APPEND include ".TP\n.B zebpkg ${command}\n${status}\n")
endforeach()
# The JSON documents, from the JSON Schema itself: each kind's name and what
# writes it.
string(APPEND include "[JSON DOCUMENTS]\nEvery JSON document names its kind in \\fBformat\\fR and its version in "
  "\\fBversion\\fR; share/zeb_package/schema/zebpkg.schema.json describes them all.\n")
file(READ "${SCHEMA}" schema)
string(JSON definitions LENGTH "${schema}" "$defs")
math(EXPR last "${definitions} - 1")
foreach(index RANGE ${last})
  string(JSON name MEMBER "${schema}" "$defs" ${index})
  if(NOT name MATCHES "_document$")
    continue()
  endif()
  string(JSON kind ERROR_VARIABLE missing GET "${schema}" "$defs" "${name}" "properties" "format" "const")
  if(missing)
    continue()
  endif()
  string(JSON description ERROR_VARIABLE missing GET "${schema}" "$defs" "${name}" "description")
  if(missing)
    set(description "")
  endif()
  string(REPLACE "\\" "\\e" description "${description}")
  string(REPLACE "`" "" description "${description}")
  string(APPEND include ".TP\n.B ${kind}\n${description}\n")
endforeach()
file(READ "${SECTIONS}" sections)
string(APPEND include "${sections}")
# (help2man adds this to the SEE ALSO of SECTIONS)
string(APPEND include "[SEE ALSO]\n.PP\nEach command has a page of its own, which \\fBzebpkg help\\fR \\fICOMMAND\\fR shows:\n")
set(pages "")
foreach(command IN LISTS commands)
  string(REPLACE " " "\\-" page "zebpkg\\-${command}")
  list(APPEND pages ".BR ${page} (1)")
endforeach()
list(JOIN pages ",\n" pages)
string(APPEND include "${pages}\n")
get_filename_component(dir "${OUTPUT}" DIRECTORY)
file(WRITE "${dir}/zebpkg.h2m" "${include}")
execute_process(
  COMMAND "${HELP2MAN}" --no-info --section=1 --name=inspect,\ check,\ convert\ and\ profile\ zeb40\ application\ packages
          --include=${dir}/zebpkg.h2m --output=${OUTPUT} "${ZEBPKG}"
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "help2man failed")
endif()

# A page per command: its help, its exit status, and where the rest is.
zeb_clear_pages("${PAGES}")
foreach(command description IN ZIP_LISTS commands descriptions)
  set(status "${every_status}")
  list(FIND own_status_commands "${command}" own)
  if(NOT own EQUAL -1)
    list(GET own_statuses ${own} status)
  endif()
  string(REPLACE " " "-" page "zebpkg-${command}")
  set(see_also ".BR zebpkg (1)\n(the options every command takes, the JSON documents, examples)")
  if(command MATCHES "^profile ")
    set(see_also ".BR zebpkg\\-profile (1),\n${see_also}")
  endif()
  zeb_command_page("${ZEBPKG}" "${command}" "${page}" "${description}"
                   "[EXIT STATUS]\n${status}\n[SEE ALSO]\n${see_also}\n" "${PAGES}")
endforeach()
