# Installs the section-1 manual page PAGE (a file of the build tree) with the
# tools, or with the install component COMPONENT, compressed as Debian's
# packages have them when ZEB_DEBIAN_PACKAGES is on. A page that a custom
# target builds names it as MADE_BY, so that the compressed copy waits for it
# rather than running the page's rule a second time beside it.
#   zeb_install_man_page(PAGE [COMPONENT NAME] [MADE_BY TARGET])
function(zeb_install_man_page page)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "COMPONENT;MADE_BY" "")
  set(component tools)
  if(arg_COMPONENT)
    set(component "${arg_COMPONENT}")
  endif()
  if(ZEB_DEBIAN_PACKAGES)
    get_filename_component(name "${page}" NAME)
    add_custom_command(OUTPUT "${page}.gz" COMMAND gzip -9nkf "${page}" DEPENDS "${page}")
    add_custom_target(${name}.gz ALL DEPENDS "${page}.gz")
    if(arg_MADE_BY)
      add_dependencies(${name}.gz ${arg_MADE_BY})
    endif()
    install(FILES "${page}.gz" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
  else()
    install(FILES "${page}" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
  endif()
endfunction()
