# SPDX-License-Identifier: MIT
# The figures for Prometheus (tools/metrics): the exposition text, the
# endpoint and the textfile writer; frame-tool's and host-sim's adapters.
#
# The endpoint is served by cpp-httplib. Debian packages it as a compiled
# library (libcpp-httplib-dev: httplib.h with the declarations, and
# libcpp-httplib.so), so it is linked where the target has it: natively
# here; a cross build finds it only in a sysroot with the target's package
# (multiarch), and without it the tools write --metrics-file alone and say
# so for --metrics.
find_path(T0225_HTTPLIB_INCLUDE httplib.h)
find_library(T0225_HTTPLIB_LIBRARY NAMES cpp-httplib)
if(T0225_HTTPLIB_INCLUDE AND T0225_HTTPLIB_LIBRARY)
  set(T0225_HTTP_ENDPOINT 1)
else()
  set(T0225_HTTP_ENDPOINT 0)
  message(STATUS "cpp-httplib not found for this target: frame-tool and host-sim are built without --metrics's "
                 "endpoint (scripts/deps installs libcpp-httplib-dev)")
endif()

# The monitor's fixed bins of response times, which the histogram is read from.
add_library(t0225_metrics STATIC monitor/stats.cpp metrics/series.cpp metrics/exporter.cpp)
target_link_libraries(t0225_metrics PUBLIC t0225_tools t0225_cli11 PRIVATE t0225_tools_flags)
target_compile_definitions(
  t0225_metrics PRIVATE T0225_HTTP_ENDPOINT=${T0225_HTTP_ENDPOINT} T0225_PROJECT_VERSION="${PROJECT_VERSION}"
                        T0225_COMMIT="${T0225_COMMIT_ID}")
find_package(Threads REQUIRED)
target_link_libraries(t0225_metrics PUBLIC Threads::Threads)
if(T0225_HTTP_ENDPOINT)
  target_include_directories(t0225_metrics SYSTEM PRIVATE ${T0225_HTTPLIB_INCLUDE})
  target_link_libraries(t0225_metrics PRIVATE ${T0225_HTTPLIB_LIBRARY})
endif()

# frame-tool's adapter, metrics/monitor_metrics.cpp, is built into t0225_monitor.
add_library(t0225_host_sim_metrics STATIC metrics/host_sim_metrics.cpp)
target_link_libraries(t0225_host_sim_metrics PUBLIC t0225_metrics t0225_host PRIVATE t0225_tools_flags)
