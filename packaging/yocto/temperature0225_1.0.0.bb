# SPDX-License-Identifier: MIT
SUMMARY = "Driver library for the serial temperature sensor of device kind 0225"
DESCRIPTION = "libtemperature0225.so, which the data-acquisition host loads \
with dlopen. At run time it needs only the C library."
SECTION = "libs"
LICENSE = "MIT"
LIC_FILES_CHKSUM = "file://LICENSE;md5=c84d1d0d3db09960332eb7d3870cda2c"

# Built from the source tree this recipe lives in (packaging/yocto/ of it).
# For a layer of its own, replace these two lines with the release's
# SRC_URI (and SRCREV for git) and drop externalsrc.
inherit externalsrc
EXTERNALSRC = "${@os.path.abspath(os.path.join(d.getVar('THISDIR'), '..', '..'))}"

inherit cmake

# The library alone: the tests stay out by the standard switch, which
# cmake.bbclass does not pass itself, and the desk tools are not built
# where the sysroot has no CLI11 (-DT0225_TOOLS=OFF keeps them out anyway).
EXTRA_OECMAKE = "-DBUILD_TESTING=OFF"

# A plug-in the host dlopens by its file name, not a development link: the
# unversioned .so belongs in the main package.
FILES_SOLIBSDEV = ""
FILES:${PN} += "${libdir}/libtemperature0225.so"
INSANE_SKIP:${PN} += "dev-so"
