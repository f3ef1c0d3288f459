# SPDX-License-Identifier: MIT
# Writes the release bundle of one target (run by the `bundle` target):
#   <OUT>/<NAME>-<VERSION>-<ARCH>.tar.gz, one directory of that name with
#     HOST-INTEGRATION.md   docs/host-contract.md and docs/selfcheck.md, under
#                           a header naming the build and the library's SHA-256
#     and every file that FILES lists (cmake/bundle.cmake): lib<NAME>.so and
#     t0225-selfcheck, the unit's check of the library beside it, both
#     stripped, LICENSE, CHANGELOG.md
#   <OUT>/<NAME>_<VERSION>_<ARCH>.deb, the same files, each in the directory
#     FILES names, HOST-INTEGRATION.md in /usr/share/doc/<NAME>/, with the
#     Debian copyright file (machine-readable format) there too.
# Reproducible: every time in both archives is SOURCE_DATE_EPOCH, owners are
# root, modes are set here, entries are sorted by name, gzip writes no name
# or time.
cmake_policy(SET CMP0007 NEW)  # list() keeps empty elements: the licence's blank lines

foreach(v FILES STRIP NAME VERSION ARCH CPU IDENT MULTIARCH MAINTAINER HOST_CONTRACT SELFCHECK LICENSE LINTIAN_OVERRIDES OUT)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "make_bundle.cmake needs -D${v}=...")
  endif()
endforeach()
if(NOT "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH must be set to the commit's time (scripts/release sets it)")
endif()
set(epoch $ENV{SOURCE_DATE_EPOCH})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${ARGN}: ${rc}")
  endif()
endfunction()

set(base ${NAME}-${VERSION}-${ARCH})
set(stage ${OUT}/stage)
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${stage}/${base})
set(doc_dir usr/share/doc/${NAME})

# The files, into the bundle's directory: programs and the library without
# their symbol tables and debug information (the dynamic symbols, the two
# entry points among them, stay).
file(STRINGS ${FILES} entries)
set(names "")
set(deb_dirs "")
foreach(entry IN LISTS entries)
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 file)
  list(GET fields 1 mode)
  list(GET fields 2 deb_dir)
  list(GET fields 3 how)
  get_filename_component(name ${file} NAME)
  set(staged ${stage}/${base}/${name})
  if(how STREQUAL "strip")
    run(${STRIP} --strip-unneeded --remove-section=.comment -o ${staged} ${file})
  elseif(how STREQUAL "copy")
    file(COPY_FILE ${file} ${staged})
  else()
    message(FATAL_ERROR "${FILES}: '${how}' for ${file}, expected strip or copy")
  endif()
  if(mode STREQUAL "755")
    file(CHMOD ${staged} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                                     WORLD_EXECUTE)
  elseif(mode STREQUAL "644")
    file(CHMOD ${staged} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  else()
    message(FATAL_ERROR "${FILES}: mode '${mode}' of ${file}, expected 755 or 644")
  endif()
  list(APPEND names ${name})
  list(APPEND deb_dirs ${deb_dir})
endforeach()

set(lib ${stage}/${base}/lib${NAME}.so)
if(NOT EXISTS ${lib})
  message(FATAL_ERROR "${FILES} names no lib${NAME}.so")
endif()
file(STRINGS ${lib} ident REGEX "^${NAME} ")
if(NOT ident STREQUAL IDENT)
  message(FATAL_ERROR "${lib}: identification '${ident}', expected '${IDENT}'")
endif()
file(SHA256 ${lib} lib_sha256)

# The host's side: its contract, then the self-check, each heading one level
# down under the bundle's own title.
set(section "")
foreach(doc ${HOST_CONTRACT} ${SELFCHECK})
  file(READ ${doc} text)
  string(REGEX REPLACE "(^|\n)(#+ )" "\\1#\\2" text "${text}")
  string(STRIP "${text}" text)
  string(APPEND section "${text}\n\n")
endforeach()
string(STRIP "${section}" section)
file(WRITE ${stage}/${base}/HOST-INTEGRATION.md
     "# ${ident}\n\n"
     "Library: lib${NAME}.so, SHA-256 ${lib_sha256}.\n"
     "On a unit, `strings lib${NAME}.so | grep ${NAME}` prints the first line above.\n\n"
     "${section}\n")
file(CHMOD ${stage}/${base}/HOST-INTEGRATION.md PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
list(APPEND names HOST-INTEGRATION.md)
list(APPEND deb_dirs ${doc_dir})
file(CHMOD ${stage}/${base} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                                  WORLD_READ WORLD_EXECUTE)

set(tar_options --sort=name --owner=0 --group=0 --numeric-owner --mtime=@${epoch} --format=gnu)
execute_process(COMMAND tar ${tar_options} -C ${stage} -cf - ${base}
                COMMAND gzip -n -9
                OUTPUT_FILE ${OUT}/${base}.tar.gz RESULTS_VARIABLE rcs)
if(NOT rcs STREQUAL "0;0")
  message(FATAL_ERROR "tar | gzip for ${base}.tar.gz: ${rcs}")
endif()

# The Debian package: the library where a host's plug-ins live, the texts as
# its documentation. dpkg-deb takes SOURCE_DATE_EPOCH for every time in it.
set(deb ${stage}/deb)
set(dirs DEBIAN)
foreach(d IN LISTS deb_dirs)
  # Every directory on the way, for its mode.
  set(path "")
  string(REPLACE "/" ";" parts "${d}")
  foreach(p IN LISTS parts)
    if(path STREQUAL "")
      set(path ${p})
    else()
      set(path ${path}/${p})
    endif()
    list(APPEND dirs ${path})
  endforeach()
endforeach()
list(REMOVE_DUPLICATES dirs)
foreach(d IN LISTS dirs)
  file(MAKE_DIRECTORY ${deb}/${d})
endforeach()
set(deb_bytes 0)
foreach(name d IN ZIP_LISTS names deb_dirs)
  file(COPY ${stage}/${base}/${name} DESTINATION ${deb}/${d})
  file(SIZE ${stage}/${base}/${name} bytes)
  math(EXPR deb_bytes "${deb_bytes} + ${bytes}")
endforeach()

# /usr/share/doc/<NAME>/copyright in the machine-readable format
# (https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/), the
# licence text as its standalone License paragraph.
file(READ ${LICENSE} license_text)
if(license_text MATCHES ";")
  message(FATAL_ERROR "${LICENSE}: a ';' would split its lines here")
endif()
# Every line, the empty ones too (file(STRINGS) drops those).
string(REPLACE "\n" ";" license_lines "${license_text}")
list(GET license_lines 0 license_title)
if(NOT license_title STREQUAL "MIT License")
  message(FATAL_ERROR "${LICENSE}: expected the MIT License, found '${license_title}'")
endif()
list(REMOVE_AT license_lines 0)
set(license_body "")
set(copyright_line "")
foreach(line IN LISTS license_lines)
  if(line MATCHES "^Copyright \\(c\\) (.*)$")
    set(copyright_line "${CMAKE_MATCH_1}")
    continue()
  endif()
  if(line STREQUAL "")
    string(APPEND license_body "\n .")
  else()
    string(APPEND license_body "\n ${line}")
  endif()
endforeach()
string(REGEX REPLACE "^\n \\.(\n \\.)*" "" license_body "${license_body}")
string(REGEX REPLACE "(\n \\.)+$" "" license_body "${license_body}")
string(REGEX REPLACE "(\n \\.)+" "\n ." license_body "${license_body}")
if(copyright_line STREQUAL "")
  message(FATAL_ERROR "${LICENSE}: no 'Copyright (c) ...' line")
endif()
string(REGEX REPLACE " <[^>]*>$" "" maintainer_name "${MAINTAINER}")
set(source_field "")
if(HOMEPAGE)
  set(source_field "Source: ${HOMEPAGE}\n")
endif()
file(WRITE ${deb}/${doc_dir}/copyright
     "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
     "Upstream-Name: ${NAME}\n"
     "Upstream-Contact: ${MAINTAINER}\n"
     "${source_field}"
     "\n"
     "Files: *\n"
     "Copyright: ${copyright_line}\n"
     "License: MIT\n"
     "Comment: lib${NAME}.so contains routines of GCC's static libgcc, whose\n"
     " GCC Runtime Library Exception (version 3.1) lets them be distributed under\n"
     " the terms of the program they are linked into.\n"
     "\n"
     "License: MIT${license_body}\n")
file(SIZE ${deb}/${doc_dir}/copyright bytes)
math(EXPR deb_bytes "${deb_bytes} + ${bytes}")

# /usr/share/doc/<NAME>/changelog.gz, the changelog of a native package in
# Debian's format: one entry for this version, dated SOURCE_DATE_EPOCH
# (string(TIMESTAMP) takes it), which points to CHANGELOG.md beside it.
string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE ${stage}/changelog
     "${NAME} (${VERSION}) unstable; urgency=medium\n"
     "\n"
     "  * Release ${VERSION}: the changes in a user's words are in CHANGELOG.md.\n"
     "\n"
     " -- ${MAINTAINER}  ${changelog_date}\n")
execute_process(COMMAND gzip -n -9 -c ${stage}/changelog OUTPUT_FILE ${deb}/${doc_dir}/changelog.gz RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "gzip for changelog.gz: ${rc}")
endif()
# What lintian is told to accept, each tag with its reason
# (cmake/lintian-overrides).
set(overrides_dir usr/share/lintian/overrides)
file(MAKE_DIRECTORY ${deb}/${overrides_dir})
file(READ ${LINTIAN_OVERRIDES} overrides)
string(REGEX REPLACE "^(#[^\n]*\n)+\n" "" overrides "${overrides}")  # the file's own header
file(WRITE ${deb}/${overrides_dir}/${NAME} "${overrides}")
list(APPEND dirs usr/share/lintian usr/share/lintian/overrides)
foreach(f IN ITEMS ${doc_dir}/changelog.gz ${overrides_dir}/${NAME})
  file(SIZE ${deb}/${f} bytes)
  math(EXPR deb_bytes "${deb_bytes} + ${bytes}")
endforeach()

math(EXPR kib "(${deb_bytes} + 1023) / 1024 + 4")
set(homepage_field "")
if(HOMEPAGE)
  set(homepage_field "Homepage: ${HOMEPAGE}\n")
endif()
file(WRITE ${deb}/DEBIAN/control
     "Package: ${NAME}\n"
     "Version: ${VERSION}\n"
     "Architecture: ${ARCH}\n"
     "Maintainer: ${MAINTAINER}\n"
     "Installed-Size: ${kib}\n"
     "Depends: libc6\n"
     "Section: libs\n"
     "Priority: optional\n"
     "${homepage_field}"
     "Description: serial temperature sensor driver, device kind 0225\n"
     " The shared library a data-acquisition host loads with dlopen and its\n"
     " self-check, t0225-selfcheck, built for ${CPU}.\n"
     " Both are installed in /usr/lib/${MULTIARCH}/${NAME}/.\n")
foreach(f IN ITEMS DEBIAN/control ${doc_dir}/copyright ${doc_dir}/changelog.gz ${overrides_dir}/${NAME})
  file(CHMOD ${deb}/${f} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endforeach()
foreach(d IN LISTS dirs)
  file(CHMOD ${deb}/${d} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                                 WORLD_READ WORLD_EXECUTE)
endforeach()
run(dpkg-deb --root-owner-group -Zgzip --build ${deb} ${OUT}/${NAME}_${VERSION}_${ARCH}.deb)

file(SIZE ${lib} lib_bytes)
file(REMOVE_RECURSE ${stage})
message(STATUS "${OUT}/${base}.tar.gz: ${ident}, library ${lib_bytes} bytes")
