# SPDX-License-Identifier: MIT
# The reader of --metrics-web-config (metrics/web_config.cpp): a library of
# its own, so that the fuzz preset, which builds none of the tools, links
# it into its target. yaml-cpp (libyaml-cpp-dev) reads the YAML, the
# system's libcrypt (libxcrypt, libcrypt-dev) checks the bcrypt hashes;
# without both there is no reader, and no endpoint.
if(NOT TARGET t0225_web_config)
  find_path(T0225_YAML_CPP_INCLUDE yaml-cpp/yaml.h)
  find_library(T0225_YAML_CPP_LIBRARY NAMES yaml-cpp)
  find_path(T0225_CRYPT_INCLUDE crypt.h)
  find_library(T0225_CRYPT_LIBRARY NAMES crypt)
  if(T0225_YAML_CPP_INCLUDE AND T0225_YAML_CPP_LIBRARY AND T0225_CRYPT_INCLUDE AND T0225_CRYPT_LIBRARY)
    add_library(t0225_web_config STATIC ${CMAKE_CURRENT_LIST_DIR}/web_config.cpp)
    target_include_directories(t0225_web_config PUBLIC ${PROJECT_SOURCE_DIR})
    target_include_directories(t0225_web_config SYSTEM PRIVATE ${T0225_YAML_CPP_INCLUDE} ${T0225_CRYPT_INCLUDE})
    target_link_libraries(t0225_web_config PUBLIC ${T0225_YAML_CPP_LIBRARY} ${T0225_CRYPT_LIBRARY}
                                           PRIVATE t0225_warnings)
  endif()
endif()
