# Read by cpack before it makes a package. The programs and the systemd unit name the directory
# they were configured to be installed in, so a Debian package of a build configured for another
# prefix would install programs that look for their configuration in the wrong place.
if(CPACK_GENERATOR STREQUAL "DEB" AND NOT CPACK_PACKAGING_INSTALL_PREFIX STREQUAL "/usr")
  message(FATAL_ERROR
    "The Debian package needs a build configured with -DCMAKE_INSTALL_PREFIX=/usr "
    "(this one is for ${CPACK_PACKAGING_INSTALL_PREFIX}); scripts/package.sh makes one.")
endif()
