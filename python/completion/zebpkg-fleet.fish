# fish completion for zebpkg-fleet: its commands, their options and option
# values. Installed as share/fish/vendor_completions.d/zebpkg-fleet.fish.
set -l commands summary compare history

complete -c zebpkg-fleet -n "not __fish_seen_subcommand_from $commands" -f -a "$commands"
complete -c zebpkg-fleet -s h -l help -d "Show help"
complete -c zebpkg-fleet -n "not __fish_seen_subcommand_from $commands" -l version -d "Show the version"
for command in $commands
    complete -c zebpkg-fleet -n "__fish_seen_subcommand_from $command; and not __fish_seen_subcommand_from history" -l by -x -a "kind tile operation kernel phase epoch"
    complete -c zebpkg-fleet -n "__fish_seen_subcommand_from $command" -l format -x -a "text csv json"
    complete -c zebpkg-fleet -n "__fish_seen_subcommand_from $command" -l scheduler -x -d "A Dask scheduler's address"
    complete -c zebpkg-fleet -n "__fish_seen_subcommand_from $command" -s v -l verbose -d "Show Dask's own log messages too"
end
complete -c zebpkg-fleet -n "__fish_seen_subcommand_from compare" -l baseline -r -d "A baseline report or pattern"
complete -c zebpkg-fleet -n "__fish_seen_subcommand_from compare" -l spread -x -d "Robust standard deviations"
complete -c zebpkg-fleet -n "__fish_seen_subcommand_from compare" -l fail-above -x -d "Percent of the median"
complete -c zebpkg-fleet -n "__fish_seen_subcommand_from compare" -l in -x -a "auto cycles time" -d "What is compared"
complete -c zebpkg-fleet -n "__fish_seen_subcommand_from history" -l by -x -a "kind tile operation kernel phase epoch run"
complete -c zebpkg-fleet -n "__fish_seen_subcommand_from history" -l manifest -r -d "The runs in order, a CSV file"
complete -c zebpkg-fleet -n "__fish_seen_subcommand_from history" -l metric -x -a "total p50 p95" -d "What of each group"
complete -c zebpkg-fleet -n "__fish_seen_subcommand_from history" -l in -x -a "auto cycles time" -d "What is measured"
complete -c zebpkg-fleet -n "__fish_seen_subcommand_from history" -l min-segment -x -d "The fewest runs between change points"
complete -c zebpkg-fleet -n "__fish_seen_subcommand_from history" -l p-value -x -d "The t-test must give less"
complete -c zebpkg-fleet -n "__fish_seen_subcommand_from history" -l min-change -x -d "The least change of the median"
complete -c zebpkg-fleet -n "__fish_seen_subcommand_from history" -l fail-on-change -d "Exit 1 for a regression in the newest runs"
complete -c zebpkg-fleet -n "__fish_seen_subcommand_from history" -l last -x -d "Runs counted as newest"
complete -c zebpkg-fleet -n "__fish_seen_subcommand_from history" -l cache -x -a "(__fish_complete_directories)" -d "A folder of summaries"
complete -c zebpkg-fleet -n "__fish_seen_subcommand_from history" -s o -l output -r -d "Also write the history's page"
