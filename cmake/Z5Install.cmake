# Where `cmake --install` and the Debian package put things. The prefix is the program folder of the
# system (the data client's default `Z5Dir`); below it the usual bin/ and lib/. GNUInstallDirs maps
# an /opt prefix's configuration and variable data to /etc/opt/... and /var/opt/....
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX /opt/corvidsoft/z5 CACHE PATH "Installation prefix" FORCE)
endif()
include(GNUInstallDirs)
# Everything belongs to the package corvidsoft-z5 unless it names the desktop package's component
# (`COMPONENT desktop`: the desktop program, which alone links Qt's GUI libraries).
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME core)

# The query suite's data (practice databases, results, its log): where the package registers it, and
# where registration lays it out when the system's Windows folder is in use and none is registered.
set(Z5_QUERY_SUITE_DIR ${CMAKE_INSTALL_FULL_LOCALSTATEDIR}/CvProQueryKit/)

# Desktop integration lives where the desktop looks for it, outside the prefix.
set(Z5_SYSTEMD_USER_UNIT_DIR /usr/lib/systemd/user CACHE PATH "Folder of systemd user units")
set(Z5_XDG_AUTOSTART_DIR /etc/xdg/autostart CACHE PATH "Folder of autostart entries of desktop sessions")
set(Z5_XDG_APPLICATIONS_DIR /usr/share/applications CACHE PATH "Folder of the applications menu's entries")

# Installed programs find the project's shared libraries beside them, wherever the tree is unpacked
# (a DESTDIR staging folder, the package's root); nothing points back into the build tree.
file(RELATIVE_PATH _z5_bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
set(CMAKE_INSTALL_RPATH "$ORIGIN/${_z5_bin_to_lib}")
set(CMAKE_INSTALL_RPATH_USE_LINK_PATH OFF)
