# Builds zebpkg.1 from zebpkg's own help with help2man: the top-level help
# and version, then one section per command from `zebpkg COMMAND --help`.
#   cmake -DZEBPKG=... -DHELP2MAN=... -DOUTPUT=... -P zebpkg_man.cmake
# The commands, as zebpkg's own help lists them, so that a new one is
# documented without being named here.
function(listed_subcommands prefix out)
  separate_arguments(words UNIX_COMMAND "${prefix}")
  execute_process(COMMAND "${ZEBPKG}" ${words} --help OUTPUT_VARIABLE help RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "zebpkg ${prefix} --help failed")
  endif()
  string(FIND "${help}" "Subcommands:\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "zebpkg ${prefix} --help lists no subcommands")
  endif()
  string(SUBSTRING "${help}" ${at} -1 help)
  string(REGEX MATCHALL "\n  [a-z]+" names "${help}")
  set(listed "")
  foreach(name IN LISTS names)
    string(STRIP "${name}" name)
    string(STRIP "${prefix} ${name}" name)
    list(APPEND listed "${name}")
  endforeach()
  set(${out} "${listed}" PARENT_SCOPE)
endfunction()
listed_subcommands("" commands)
listed_subcommands("profile" profile_commands)
list(APPEND commands ${profile_commands})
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
string(APPEND include "[EXIT STATUS]\n"
  ".TP\n.B every command\n0 success; 1 an input is invalid or unreadable (validate: a package failed); 2 a usage error.\n"
  ".TP\n.B zebpkg diff\n0 the packages are equal; 1 they differ; 2 trouble (usage, or an input that does not read).\n"
  ".TP\n.B zebpkg profile diff\n0 success; 1 a group grew beyond \\-\\-fail\\-above; 2 trouble.\n"
  ".TP\n.B zebpkg profile barriers\n0 success; 1 the report has no barriers, or barriers that cannot be matched.\n")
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
get_filename_component(dir "${OUTPUT}" DIRECTORY)
file(WRITE "${dir}/zebpkg.h2m" "${include}")
execute_process(
  COMMAND "${HELP2MAN}" --no-info --section=1 --name=inspect,\ check,\ convert\ and\ profile\ zeb40\ application\ packages
          --include=${dir}/zebpkg.h2m --output=${OUTPUT} "${ZEBPKG}"
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "help2man failed")
endif()
