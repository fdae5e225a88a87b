# Helpers of the scripts that build the manual pages from the commands' own
# help with help2man (zebpkg_man.cmake, zebpkg_fleet_man.cmake): included in
# script mode (cmake -P), never by the project.

# The subcommands that `PROGRAM PREFIX --help` lists under "Subcommands:"
# (CLI11's help), as "PREFIX NAME" each, in NAMES_OUT, and their one-line
# descriptions, in the same order, in DESCRIPTIONS_OUT; a new command is
# found without being named anywhere.
function(zeb_listed_subcommands program prefix names_out descriptions_out)
  separate_arguments(words UNIX_COMMAND "${prefix}")
  execute_process(COMMAND "${program}" ${words} --help OUTPUT_VARIABLE help RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${program} ${prefix} --help failed")
  endif()
  string(FIND "${help}" "Subcommands:\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${program} ${prefix} --help lists no subcommands")
  endif()
  string(SUBSTRING "${help}" ${at} -1 help)
  # (each line a list item: no semicolons)
  string(REPLACE ";" "," help "${help}")
  string(REGEX MATCHALL "\n  [a-z]+[^\n]*" lines "${help}")
  set(names "")
  set(descriptions "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^\n  ([a-z]+) *(.*)$" "\\1" name "${line}")
    string(REGEX REPLACE "^\n  ([a-z]+) *(.*)$" "\\2" description "${line}")
    string(STRIP "${prefix} ${name}" name)
    list(APPEND names "${name}")
    list(APPEND descriptions "${description}")
  endforeach()
  set(${names_out} "${names}" PARENT_SCOPE)
  set(${descriptions_out} "${descriptions}" PARENT_SCOPE)
endfunction()

# TEXT made safe as roff text: a leading dot or quote would start a request,
# and backslashes escape.
function(zeb_roff_text text out)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# `PROGRAM COMMAND --help` as text, failing the build when it fails.
function(zeb_command_help program command out)
  separate_arguments(words UNIX_COMMAND "${command}")
  execute_process(COMMAND "${program}" ${words} --help OUTPUT_VARIABLE help RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${program} ${command} --help failed")
  endif()
  set(${out} "${help}" PARENT_SCOPE)
endfunction()

# Writes the page of one command, PAGE.1 in DIR (e.g. zebpkg-profile-barriers.1),
# from `PROGRAM COMMAND --help`: NAME says DESCRIPTION, and SECTIONS (help2man's
# include format, roff) add the rest. With COMPRESS, the page is gzipped as
# Debian's packages have them (PAGE.1.gz).
function(zeb_command_page program command page description sections dir)
  string(REGEX REPLACE "^[^ ]*/" "" program_name "${program}")
  string(REPLACE "-" "\\-" roff_page "${page}")
  zeb_roff_text("${description}" description)
  file(WRITE "${dir}/${page}.h2m" "[NAME]\n${roff_page} \\- ${description}\n${sections}")
  # (help2man runs the program through the shell: the command's words are
  # the names the help lists, lower-case letters only)
  execute_process(
    COMMAND "${HELP2MAN}" --no-info --section=1 "--help-option=${command} --help" --include=${dir}/${page}.h2m
            --output=${dir}/${page}.1 "${program}"
    RESULT_VARIABLE result)
  file(REMOVE "${dir}/${page}.h2m")
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "help2man failed on ${program_name} ${command}")
  endif()
  if(COMPRESS)
    execute_process(COMMAND gzip -9nf "${dir}/${page}.1" RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "gzip failed on ${page}.1")
    endif()
  endif()
endfunction()

# Empties DIR of the pages an earlier build wrote, so that a command that is
# gone leaves no page behind.
function(zeb_clear_pages dir)
  file(GLOB old "${dir}/*.1" "${dir}/*.1.gz")
  if(old)
    file(REMOVE ${old})
  endif()
  file(MAKE_DIRECTORY "${dir}")
endfunction()
