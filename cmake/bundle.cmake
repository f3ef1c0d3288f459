# The release bundle of this build's target, by `cmake --build <dir> --target
# bundle` (scripts/release does it for every target):
#   bundle/temperature0225-<version>-<debian-arch>.tar.gz
#   bundle/temperature0225_<version>_<debian-arch>.deb
# Archive times come from SOURCE_DATE_EPOCH, which scripts/release sets to
# the commit's time; cmake/make_bundle.cmake says what goes in.
if(T0225_TRIPLE)
  set(lib_triplet ${T0225_TRIPLE})
else()
  set(lib_triplet ${CMAKE_LIBRARY_ARCHITECTURE})
endif()
add_custom_target(bundle
                  COMMAND ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:temperature0225> -DSTRIP=${CMAKE_STRIP}
                          -DSELFCHECK=$<TARGET_FILE:t0225-selfcheck>
                          -DNAME=${PROJECT_NAME} -DVERSION=${PROJECT_VERSION} -DARCH=${T0225_DEB_ARCH}
                          "-DCPU=${T0225_CPU}" -DTRIPLET=${lib_triplet} -DREADME=${PROJECT_SOURCE_DIR}/README.md
                          -DOUT=${PROJECT_BINARY_DIR}/bundle -P ${PROJECT_SOURCE_DIR}/cmake/make_bundle.cmake
                  DEPENDS temperature0225 t0225-selfcheck VERBATIM
                  COMMENT "Release bundle for ${T0225_DEB_ARCH}")
