# Installs the section-1 manual page PAGE (a file of the build tree) with the
# tools, or with the install component given after it, compressed as
# Debian's packages have them when ZEB_DEBIAN_PACKAGES is on.
function(zeb_install_man_page page)
  set(component tools)
  if(ARGC GREATER 1)
    set(component "${ARGV1}")
  endif()
  if(ZEB_DEBIAN_PACKAGES)
    get_filename_component(name "${page}" NAME)
    add_custom_command(OUTPUT "${page}.gz" COMMAND gzip -9nkf "${page}" DEPENDS "${page}")
    add_custom_target(${name}.gz ALL DEPENDS "${page}.gz")
    install(FILES "${page}.gz" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
  else()
    install(FILES "${page}" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
  endif()
endfunction()
