# SPDX-License-Identifier: MIT
# The figures for Prometheus (tools/metrics): the exposition text, the
# endpoint and the textfile writer. Each tool's adapter is in its own
# folder (monitor/monitor_metrics.cpp, host_sim/host_sim_metrics.cpp).
#
# The endpoint is served by GNU libmicrohttpd (libmicrohttpd-dev) with TLS
# through GnuTLS (libgnutls28-dev), its web configuration read with
# yaml-cpp (libyaml-cpp-dev) and its bcrypt hashes checked by the system's
# libcrypt (libcrypt-dev): linked where the target has them all, natively
# here; a cross build finds them only in a sysroot with the target's
# packages (multiarch), and without them the tools write --metrics-file
# alone and say so for --metrics.
include(${CMAKE_CURRENT_LIST_DIR}/web_config.cmake)
find_path(T0225_MHD_INCLUDE microhttpd.h)
find_library(T0225_MHD_LIBRARY NAMES microhttpd)
find_path(T0225_GNUTLS_INCLUDE gnutls/gnutls.h)
find_library(T0225_GNUTLS_LIBRARY NAMES gnutls)
if(T0225_MHD_INCLUDE AND T0225_MHD_LIBRARY AND T0225_GNUTLS_INCLUDE AND T0225_GNUTLS_LIBRARY AND TARGET t0225_web_config)
  set(T0225_HTTP_ENDPOINT 1)
else()
  set(T0225_HTTP_ENDPOINT 0)
  message(STATUS "libmicrohttpd, GnuTLS, yaml-cpp or libcrypt not found for this target: frame-tool and host-sim are "
                 "built without --metrics's endpoint (scripts/deps installs them)")
endif()
# For bench/ (endpoint_bench), which is configured before tools/.
set_property(GLOBAL PROPERTY T0225_HTTP_ENDPOINT ${T0225_HTTP_ENDPOINT})

add_library(t0225_metrics STATIC metrics/series.cpp metrics/exporter.cpp)
target_link_libraries(t0225_metrics PUBLIC t0225_tools t0225_cli11 PRIVATE t0225_tools_flags)
target_compile_definitions(
  t0225_metrics PRIVATE T0225_HTTP_ENDPOINT=${T0225_HTTP_ENDPOINT} T0225_PROJECT_VERSION="${PROJECT_VERSION}"
                        T0225_COMMIT="${T0225_COMMIT_ID}")
find_package(Threads REQUIRED)
target_link_libraries(t0225_metrics PUBLIC Threads::Threads)
if(T0225_HTTP_ENDPOINT)
  target_include_directories(t0225_metrics SYSTEM PRIVATE ${T0225_MHD_INCLUDE} ${T0225_GNUTLS_INCLUDE})
  target_link_libraries(t0225_metrics PRIVATE t0225_web_config ${T0225_MHD_LIBRARY} ${T0225_GNUTLS_LIBRARY})
endif()
