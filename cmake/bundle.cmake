# SPDX-License-Identifier: MIT
# The release bundle of this build's target, by `cmake --build <dir> --target
# bundle` (scripts/release does it for every target):
#   bundle/temperature0225-<version>-<debian-arch>.tar.gz
#   bundle/temperature0225_<version>_<debian-arch>.deb
# Archive times come from SOURCE_DATE_EPOCH, which scripts/release sets to
# the commit's time; cmake/make_bundle.cmake says what goes in.
# The .deb installs under Debian's multiarch directory of the target
# (dpkg-architecture -a<arch> -qDEB_HOST_MULTIARCH), which is not always the
# cross compiler's GNU triplet: i386's is i386-linux-gnu, its compiler
# i686-linux-gnu-gcc.
if(T0225_MULTIARCH)
  set(lib_multiarch ${T0225_MULTIARCH})
else()
  set(lib_multiarch ${CMAKE_LIBRARY_ARCHITECTURE})
endif()

# The Debian package's maintainer and home page. The project publishes no
# mailbox of a person: the maintainer is the project under the role
# address its commits carry. Set both when releasing from a public home.
set(T0225_MAINTAINER "temperature0225 maintainers <maintainers@users.noreply.c-seed-96b4070c.example>"
    CACHE STRING "Maintainer field of the .deb, Name <address>")
set(T0225_HOMEPAGE "" CACHE STRING "Homepage field of the .deb and Source of its copyright file, if any")

# What the bundle carries besides HOST-INTEGRATION.md (which make_bundle.cmake
# writes), one line a file: <file>|<mode>|<directory in the .deb>|<strip or
# copy>. Each goes into the .tar.gz's directory under its own name; the
# library and programs go in stripped. A shared library is not a program:
# mode 644 (dlopen maps it whatever its mode). The .deb adds its copyright
# file, its changelog and its lintian overrides.
set(doc_dir usr/share/doc/${PROJECT_NAME})
set(T0225_BUNDLE_FILES
    "$<TARGET_FILE:temperature0225>|644|usr/lib/${lib_multiarch}/${PROJECT_NAME}|strip"
    "${PROJECT_SOURCE_DIR}/LICENSE|644|${doc_dir}|copy"
    "${PROJECT_SOURCE_DIR}/CHANGELOG.md|644|${doc_dir}|copy")
set(T0225_BUNDLE_DEPENDS temperature0225)
# The self-check runs from beside the library, which it loads by default.
# (A fuzz build has none, and makes no bundle to ship.)
if(TARGET t0225-selfcheck)
  list(APPEND T0225_BUNDLE_FILES "$<TARGET_FILE:t0225-selfcheck>|755|usr/lib/${lib_multiarch}/${PROJECT_NAME}|strip")
  list(APPEND T0225_BUNDLE_DEPENDS t0225-selfcheck)
endif()

list(JOIN T0225_BUNDLE_FILES "\n" bundle_lines)
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/bundle-files.txt CONTENT "${bundle_lines}\n")
add_custom_target(bundle
                  COMMAND ${CMAKE_COMMAND} -DFILES=${PROJECT_BINARY_DIR}/bundle-files.txt -DSTRIP=${CMAKE_STRIP}
                          -DNAME=${PROJECT_NAME} -DVERSION=${PROJECT_VERSION} -DARCH=${T0225_DEB_ARCH}
                          "-DCPU=${T0225_CPU}" "-DIDENT=${T0225_IDENT}" -DMULTIARCH=${lib_multiarch}
                          "-DMAINTAINER=${T0225_MAINTAINER}" "-DHOMEPAGE=${T0225_HOMEPAGE}"
                          -DHOST_CONTRACT=${PROJECT_SOURCE_DIR}/docs/host-contract.md
                          -DSELFCHECK=${PROJECT_SOURCE_DIR}/docs/selfcheck.md -DLICENSE=${PROJECT_SOURCE_DIR}/LICENSE
                          -DLINTIAN_OVERRIDES=${PROJECT_SOURCE_DIR}/cmake/lintian-overrides
                          -DOUT=${PROJECT_BINARY_DIR}/bundle -P ${PROJECT_SOURCE_DIR}/cmake/make_bundle.cmake
                  DEPENDS ${T0225_BUNDLE_DEPENDS} VERBATIM
                  COMMENT "Release bundle for ${T0225_DEB_ARCH}")
