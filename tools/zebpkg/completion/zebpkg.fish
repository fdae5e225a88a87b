# fish completion for zebpkg: commands, their options and option values.
# Installed as share/fish/vendor_completions.d/zebpkg.fish.
set -l commands info validate image convert diff sizes sample schema profile report help
set -l profile_commands summary trace convert sample info diff pprof heatmap barriers

# `zebpkg COMMAND` (not under profile), and `zebpkg profile SUB`.
function __zebpkg_command -a name
    set -l words (commandline -opc)
    contains -- profile $words; and return 1
    contains -- $name $words
end
function __zebpkg_profile -a name
    set -l words (commandline -opc)
    contains -- profile $words; and contains -- $name $words
end

complete -c zebpkg -n "not __fish_seen_subcommand_from $commands" -f -a "$commands"
complete -c zebpkg -n "__fish_seen_subcommand_from profile; and not __fish_seen_subcommand_from $profile_commands" -f -a "$profile_commands"

# help COMMAND: the command whose page to show (profile's subcommands as above).
complete -c zebpkg -n "__zebpkg_command help; and test (count (commandline -opc)) -eq 2" -f -a "$commands"

complete -c zebpkg -s h -l help -d "Show help"
complete -c zebpkg -l version -d "Show the version"
complete -c zebpkg -s v -l verbose -d "Log the library's steps"
complete -c zebpkg -s q -l quiet -d "Print no warnings"
complete -c zebpkg -s f -l force -d "Replace read-only output files"

for command in validate image diff schema
    complete -c zebpkg -n "__zebpkg_command $command" -l format -x -a "text json"
    complete -c zebpkg -n "__zebpkg_command $command" -l json
end
complete -c zebpkg -n "__zebpkg_command info" -l format -x -a "text json csv"
complete -c zebpkg -n "__zebpkg_command info" -l json
complete -c zebpkg -n "__zebpkg_command info" -l segments
complete -c zebpkg -n "__zebpkg_command info" -l sizes
complete -c zebpkg -n "__zebpkg_command info" -l memory-map
complete -c zebpkg -n "__zebpkg_command validate" -l strict
complete -c zebpkg -n "__zebpkg_command image" -l tile -x
complete -c zebpkg -n "__zebpkg_command image" -l all
complete -c zebpkg -n "__zebpkg_command convert" -l to -x -a "json package"
for command in info validate image convert diff sizes sample schema report
    complete -c zebpkg -n "__zebpkg_command $command" -s o -l output -r
end
complete -c zebpkg -n "__zebpkg_command sizes" -l format -x -a "text csv json"
complete -c zebpkg -n "__zebpkg_command sizes" -l json
complete -c zebpkg -n "__zebpkg_command sizes" -l diff
complete -c zebpkg -n "__zebpkg_command sizes" -l by -x -a "tile label binding kind segment"
complete -c zebpkg -n "__zebpkg_command sizes" -l top -x
complete -c zebpkg -n "__zebpkg_command sizes" -l tiles -x
complete -c zebpkg -n "__zebpkg_command sizes" -l fail-above -x
complete -c zebpkg -n "__zebpkg_command sizes" -l fail-fullness -x
complete -c zebpkg -n "__zebpkg_command report" -l baseline -r
complete -c zebpkg -n "__zebpkg_command report" -l by -x -a "kind tile operation kernel phase epoch barrier path"
complete -c zebpkg -n "__zebpkg_command report" -l fail-above -x
complete -c zebpkg -n "__zebpkg_command report" -l in -x -a "auto cycles time"

complete -c zebpkg -n "__zebpkg_profile summary" -l by -x -a "kind tile operation kernel phase epoch"
complete -c zebpkg -n "__zebpkg_profile diff" -l by -x -a "kind tile operation kernel phase epoch barrier path"
for sub in summary diff barriers
    complete -c zebpkg -n "__zebpkg_profile $sub" -l format -x -a "text csv json"
    complete -c zebpkg -n "__zebpkg_profile $sub" -l json
end
complete -c zebpkg -n "__zebpkg_profile barriers" -l by -x -a "barrier tile kernel"
complete -c zebpkg -n "__zebpkg_profile barriers" -l top -x
complete -c zebpkg -n "__zebpkg_profile barriers" -l late -x
complete -c zebpkg -n "__zebpkg_profile diff" -l fail-above -x
complete -c zebpkg -n "__zebpkg_profile diff" -l in -x -a "auto cycles time"
complete -c zebpkg -n "__zebpkg_profile info" -l format -x -a "text json"
complete -c zebpkg -n "__zebpkg_profile info" -l json
complete -c zebpkg -n "__zebpkg_profile trace" -l format -x -a "json perfetto"
complete -c zebpkg -n "__zebpkg_profile heatmap" -l format -x -a "png svg"
complete -c zebpkg -n "__zebpkg_profile heatmap" -l width -x
complete -c zebpkg -n "__zebpkg_profile heatmap" -l mark-barriers
complete -c zebpkg -n "__zebpkg_profile pprof" -l labels -x -a "tile kind phase epoch all none tile,kind"
complete -c zebpkg -n "__zebpkg_profile convert" -l to -x -a "json report"
for sub in trace heatmap barriers
    complete -c zebpkg -n "__zebpkg_profile $sub" -l tiles -x
    complete -c zebpkg -n "__zebpkg_profile $sub" -l from-cycle -x
    complete -c zebpkg -n "__zebpkg_profile $sub" -l to-cycle -x
end
for sub in summary trace convert sample info diff pprof heatmap barriers
    complete -c zebpkg -n "__zebpkg_profile $sub" -s o -l output -r
end
