# Writes the release bundle of one target (run by the `bundle` target):
#   <OUT>/<NAME>-<VERSION>-<ARCH>.tar.gz, one directory of that name with
#     lib<NAME>.so          the library, stripped
#     t0225-selfcheck       the unit's check of the library beside it, stripped
#     HOST-INTEGRATION.md   the README's "How the host uses it", under a
#                           header naming the build and the library's SHA-256
#   <OUT>/<NAME>_<VERSION>_<ARCH>.deb, the same files: the library and the
#     self-check in /usr/lib/<TRIPLET>/<NAME>/, the text in /usr/share/doc/<NAME>/
# Reproducible: every time in both archives is SOURCE_DATE_EPOCH, owners are
# root, modes are set here, entries are sorted by name, gzip writes no name
# or time.
foreach(v LIBRARY SELFCHECK STRIP NAME VERSION ARCH CPU TRIPLET README OUT)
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
set(lib ${stage}/${base}/lib${NAME}.so)

# The symbol table and debug information go; the dynamic symbols, the two
# entry points, stay.
run(${STRIP} --strip-unneeded --remove-section=.comment -o ${lib} ${LIBRARY})
file(STRINGS ${lib} ident REGEX "^${NAME} ")
if(NOT ident STREQUAL "${NAME} ${VERSION} ${ARCH} (${CPU})")
  message(FATAL_ERROR "${lib}: identification '${ident}', expected '${NAME} ${VERSION} ${ARCH} (${CPU})'")
endif()
file(SHA256 ${lib} lib_sha256)
# The self-check runs from beside the library, which it loads by default.
set(selfcheck ${stage}/${base}/t0225-selfcheck)
run(${STRIP} --strip-unneeded --remove-section=.comment -o ${selfcheck} ${SELFCHECK})

# The host's side, as the README says it: its section from the heading to
# the next one of the same level.
file(READ ${README} readme)
string(FIND "${readme}" "\n## How the host uses it\n" from)
if(from LESS 0)
  message(FATAL_ERROR "${README} has no section 'How the host uses it'")
endif()
math(EXPR from "${from} + 1")
string(SUBSTRING "${readme}" ${from} -1 section)
string(FIND "${section}" "\n## " to)
if(to GREATER 0)
  string(SUBSTRING "${section}" 0 ${to} section)
endif()
string(STRIP "${section}" section)
file(WRITE ${stage}/${base}/HOST-INTEGRATION.md
     "# ${ident}\n\n"
     "Library: lib${NAME}.so, SHA-256 ${lib_sha256}.\n"
     "On a unit, `strings lib${NAME}.so | grep ${NAME}` prints the first line above.\n\n"
     "${section}\n")

file(CHMOD ${lib} ${selfcheck} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                          WORLD_READ WORLD_EXECUTE)
file(CHMOD ${stage}/${base}/HOST-INTEGRATION.md PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(CHMOD ${stage}/${base} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                                  WORLD_READ WORLD_EXECUTE)

set(tar_options --sort=name --owner=0 --group=0 --numeric-owner --mtime=@${epoch} --format=gnu)
execute_process(COMMAND tar ${tar_options} -C ${stage} -cf - ${base}
                COMMAND gzip -n -9
                OUTPUT_FILE ${OUT}/${base}.tar.gz RESULTS_VARIABLE rcs)
if(NOT rcs STREQUAL "0;0")
  message(FATAL_ERROR "tar | gzip for ${base}.tar.gz: ${rcs}")
endif()

# The Debian package: the library where a host's plug-ins live, the text as
# its documentation. dpkg-deb takes SOURCE_DATE_EPOCH for every time in it.
set(deb ${stage}/deb)
set(dirs DEBIAN usr usr/lib usr/lib/${TRIPLET} usr/lib/${TRIPLET}/${NAME} usr/share usr/share/doc
         usr/share/doc/${NAME})
foreach(d IN LISTS dirs)
  file(MAKE_DIRECTORY ${deb}/${d})
endforeach()
file(COPY ${lib} ${selfcheck} DESTINATION ${deb}/usr/lib/${TRIPLET}/${NAME})
file(COPY ${stage}/${base}/HOST-INTEGRATION.md DESTINATION ${deb}/usr/share/doc/${NAME})
file(SIZE ${lib} lib_bytes)
file(SIZE ${selfcheck} selfcheck_bytes)
math(EXPR kib "(${lib_bytes} + 1023) / 1024 + (${selfcheck_bytes} + 1023) / 1024 + 4")
file(WRITE ${deb}/DEBIAN/control
     "Package: ${NAME}\n"
     "Version: ${VERSION}\n"
     "Architecture: ${ARCH}\n"
     "Maintainer: temperature0225 developers <root@localhost>\n"
     "Installed-Size: ${kib}\n"
     "Depends: libc6\n"
     "Section: libs\n"
     "Priority: optional\n"
     "Description: serial temperature sensor driver, device kind 0225\n"
     " The shared library a data-acquisition host loads with dlopen, built for\n"
     " ${CPU}. Installed in /usr/lib/${TRIPLET}/${NAME}/.\n")
file(CHMOD ${deb}/DEBIAN/control PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
foreach(d IN LISTS dirs)
  file(CHMOD ${deb}/${d} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                                 WORLD_READ WORLD_EXECUTE)
endforeach()
run(dpkg-deb --root-owner-group -Zgzip --build ${deb} ${OUT}/${NAME}_${VERSION}_${ARCH}.deb)

file(REMOVE_RECURSE ${stage})
message(STATUS "${OUT}/${base}.tar.gz: ${ident}, library ${lib_bytes} bytes, self-check ${selfcheck_bytes}")
