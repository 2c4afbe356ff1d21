# Copyright (C) 2026 The tamrix4 driver authors
# SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
#
# Where an install puts the files that the system's SANE and udev must find. Included by the
# top-level CMakeLists.txt before GNUInstallDirs.
#
# Without a prefix of the builder's, the prefix is the installed SANE's own (pkg-config
# sane-backends; /usr on Debian): the backend then lands in SANE's backend directory, its
# dll.d entry in /etc/sane.d/dll.d and the hwdb entry in udev's directory, where
# `scanimage -L` and udev find them with no further setting. Any other prefix keeps every
# file below it. Each directory can be set on its own (TAMRIX_SANE_BACKEND_DIR,
# TAMRIX_UDEVDIR, CMAKE_INSTALL_SYSCONFDIR, TAMRIX_SDK_SIM_LIBDIR).
pkg_get_variable(TAMRIX_SYSTEM_PREFIX sane-backends prefix)
pkg_get_variable(_sane_libdir sane-backends libdir)
if(NOT TAMRIX_SYSTEM_PREFIX)
    set(TAMRIX_SYSTEM_PREFIX /usr)
endif()
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
    set(CMAKE_INSTALL_PREFIX "${TAMRIX_SYSTEM_PREFIX}" CACHE PATH "Install prefix (default: SANE's own)" FORCE)
endif()
include(GNUInstallDirs)

# The backend: SANE's libdir below SANE's prefix, else <libdir>/sane below ours. Relative
# directories follow a prefix given at install time (cmake --install --prefix).
set(TAMRIX_SANE_BACKEND_DIR "" CACHE STRING
    "Directory of the installed backend (empty: SANE's backend directory, or <libdir>/sane below another prefix)")
set(TAMRIX_BACKEND_INSTALL_DIR "${TAMRIX_SANE_BACKEND_DIR}")
if(NOT TAMRIX_BACKEND_INSTALL_DIR)
    set(TAMRIX_BACKEND_INSTALL_DIR "${CMAKE_INSTALL_LIBDIR}/sane")
    if(_sane_libdir AND CMAKE_INSTALL_PREFIX STREQUAL TAMRIX_SYSTEM_PREFIX)
        file(RELATIVE_PATH _rel "${TAMRIX_SYSTEM_PREFIX}" "${_sane_libdir}")
        if(NOT _rel MATCHES "^\\.\\.")
            set(TAMRIX_BACKEND_INSTALL_DIR "${_rel}/sane")
        endif()
    endif()
endif()

# udev's own directory (pkg-config udev; without it systemd's default below SANE's prefix),
# used for the hwdb entry when the install goes to SANE's prefix.
pkg_get_variable(TAMRIX_SYSTEM_UDEV_DIR udev udevdir)
if(NOT TAMRIX_SYSTEM_UDEV_DIR)
    set(TAMRIX_SYSTEM_UDEV_DIR "${TAMRIX_SYSTEM_PREFIX}/lib/udev")
endif()
set(TAMRIX_UDEVDIR "" CACHE STRING
    "udev's directory for the hwdb entry (empty: udev's own below SANE's prefix, else <prefix>/lib/udev)")
