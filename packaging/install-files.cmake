# Copyright (C) 2026 The tamrix4 driver authors
# SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
#
# Run when installing (cmake --install, make install, the Debian build's install step): puts
# the files whose directory depends on the prefix of that install, and writes the real paths
# of that install into the manual pages. packaging/CMakeLists.txt sets the TAMRIX_* values
# of the build before it includes this file.
string(REGEX REPLACE "(.)/+$" "\\1" _prefix "${CMAKE_INSTALL_PREFIX}")

# `dir` below the install's prefix, unless it is absolute.
function(tamrix_below_prefix out dir)
    if(IS_ABSOLUTE "${dir}")
        set(${out} "${dir}" PARENT_SCOPE)
    else()
        set(${out} "${_prefix}/${dir}" PARENT_SCOPE)
    endif()
endfunction()

# The SANE dll meta-backend reads /etc/sane.d: the prefix /usr gives /etc, not /usr/etc.
if(IS_ABSOLUTE "${TAMRIX_SYSCONFDIR}")
    set(_sysconfdir "${TAMRIX_SYSCONFDIR}")
elseif(_prefix STREQUAL "/usr")
    set(_sysconfdir "/etc")
else()
    set(_sysconfdir "${_prefix}/${TAMRIX_SYSCONFDIR}")
endif()
# udev reads its own directory only: the hwdb entry goes there when the install goes to the
# system's prefix, and stays below any other prefix.
if(TAMRIX_UDEVDIR)
    tamrix_below_prefix(_udevdir "${TAMRIX_UDEVDIR}")
elseif(_prefix STREQUAL TAMRIX_SYSTEM_PREFIX)
    set(_udevdir "${TAMRIX_SYSTEM_UDEV_DIR}")
else()
    set(_udevdir "${_prefix}/lib/udev")
endif()
tamrix_below_prefix(_mandir "${TAMRIX_MANDIR}")
tamrix_below_prefix(_backend_dir "${TAMRIX_BACKEND_INSTALL_DIR}")
tamrix_below_prefix(_sim_dir "${TAMRIX_SDK_SIM_LIBDIR}")

# Paths the manual pages name, each hyphen written "\-" as a manual page wants it.
function(tamrix_man_path name path)
    string(REPLACE "-" "\\-" escaped "${path}")
    set(TAMRIX_${name} "${escaped}" PARENT_SCOPE)
endfunction()
tamrix_man_path(DLLD_FILE "${_sysconfdir}/sane.d/dll.d/tamrix4")
tamrix_man_path(BACKEND_FILE "${_backend_dir}/libsane-tamrix4.so.1")
tamrix_man_path(HWDB_FILE "${_udevdir}/hwdb.d/20-sane-tamrix4.hwdb")
tamrix_man_path(SDK_SIM_DIR "${_sim_dir}")

# Installs the manual page `page` (from docs/man/PAGE.in, its @TAMRIX_...@ paths filled in)
# into section `section`.
function(tamrix_install_man page section)
    configure_file("${TAMRIX_MAN_SOURCE_DIR}/${page}.in" "${TAMRIX_MAN_BUILD_DIR}/${page}" @ONLY)
    file(INSTALL DESTINATION "${_mandir}/man${section}" TYPE FILE FILES "${TAMRIX_MAN_BUILD_DIR}/${page}")
endfunction()

function(tamrix_install_backend_files)
    file(INSTALL DESTINATION "${_sysconfdir}/sane.d/dll.d" TYPE FILE RENAME tamrix4
         FILES "${TAMRIX_PACKAGING_DIR}/tamrix4.dll.d")
    file(INSTALL DESTINATION "${_udevdir}/hwdb.d" TYPE FILE FILES "${TAMRIX_PACKAGING_DIR}/udev/20-sane-tamrix4.hwdb")
    tamrix_install_man(sane-tamrix4.5 5)
endfunction()

# The backend's registration file name made a symbolic link to the tool's file, at their
# fixed paths (below DESTDIR when set): with `always`, or when this install goes to the
# system's prefix. A file already at the backend's name is moved to the tool's name first
# when the tool has none yet, so no registration is lost.
function(tamrix_install_registration_link always)
    set(_tool_file "/etc/opt/tamrix/scanner/tamrix4/bin/qvsanenetdevice.cfg")
    set(_backend_file "/etc/opt/tamrix/scanner/tamrix4/qvsanenetdevice.cfg")
    if(NOT always AND NOT _prefix STREQUAL TAMRIX_SYSTEM_PREFIX)
        message(STATUS "Not linking ${_backend_file} -> ${_tool_file}: the prefix ${_prefix} is not the "
                       "system's (${TAMRIX_SYSTEM_PREFIX}) and the link lies outside it; as root, "
                       "`cmake --install BUILD_DIR --component registration-link` makes it")
        return()
    endif()
    set(_link "$ENV{DESTDIR}${_backend_file}")
    file(MAKE_DIRECTORY "$ENV{DESTDIR}/etc/opt/tamrix/scanner/tamrix4/bin")
    if(EXISTS "${_link}" AND NOT IS_SYMLINK "${_link}")
        if(NOT EXISTS "$ENV{DESTDIR}${_tool_file}")
            file(RENAME "${_link}" "$ENV{DESTDIR}${_tool_file}")
        else()
            message(STATUS "Keeping ${_link}: both registration files exist")
        endif()
    endif()
    if(NOT EXISTS "${_link}" OR IS_SYMLINK "${_link}")
        message(STATUS "Linking: ${_link} -> ${_tool_file}")
        file(CREATE_LINK "${_tool_file}" "${_link}" SYMBOLIC)
    endif()
endfunction()
