# SPDX-License-Identifier: MIT
# Which commit is built, for the library's identification string and the
# tools' --version: T0225_COMMIT_ID is "g" and the first seven hex digits of
# the commit (git describe's form), "-dirty" after it when tracked files
# differ from that commit, or "unknown". It comes from, in this order:
#   - -DT0225_COMMIT=<hash>[-dirty], for a build from elsewhere that knows it;
#   - cmake/commit.txt, which `git archive` fills in with the full hash
#     (export-subst in .gitattributes), so a source tarball names its commit
#     without a .git;
#   - git, when the source directory is the top of a git checkout (a copy
#     inside another repository's tree is not that repository's commit);
#   - else "unknown".
# Nothing of the time, the machine or the path: two builds of one commit
# carry the same string. Configuring again after a commit or a change to
# the index picks up the new state; the build alone does not look.
set(T0225_COMMIT "" CACHE STRING "The commit built, when neither cmake/commit.txt nor git tells it")

function(t0225_commit_id out)
  set(commit "")
  if(T0225_COMMIT)
    set(commit "${T0225_COMMIT}")
  else()
    file(STRINGS ${PROJECT_SOURCE_DIR}/cmake/commit.txt from_archive LIMIT_COUNT 1)
    if(from_archive MATCHES "^[0-9a-f]+(-dirty)?$")
      set(commit "${from_archive}")
    else()
      find_package(Git QUIET)
      if(GIT_FOUND)
        execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --show-toplevel HEAD
                        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE lines RESULT_VARIABLE rc
                        ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
        if(rc EQUAL 0)
          string(REPLACE "\n" ";" lines "${lines}")
          list(GET lines 0 top)
          list(GET lines 1 head)
          file(REAL_PATH "${top}" top)
          file(REAL_PATH "${PROJECT_SOURCE_DIR}" source)
          if(top STREQUAL source)
            set(commit ${head})
            execute_process(COMMAND ${GIT_EXECUTABLE} status --porcelain --untracked-files=no
                            WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE changed ERROR_QUIET)
            if(NOT changed STREQUAL "")
              string(APPEND commit "-dirty")
            endif()
            # Configure again when HEAD, the branch it names or the index moves.
            execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --git-path HEAD --git-path index
                                    --symbolic-full-name HEAD
                            WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE paths ERROR_QUIET
                            OUTPUT_STRIP_TRAILING_WHITESPACE)
            string(REPLACE "\n" ";" paths "${paths}")
            list(LENGTH paths n)
            if(n EQUAL 3)
              list(GET paths 2 ref)
              execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --git-path ${ref} --git-path packed-refs
                              WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE ref_paths ERROR_QUIET
                              OUTPUT_STRIP_TRAILING_WHITESPACE)
              string(REPLACE "\n" ";" ref_paths "${ref_paths}")
              list(REMOVE_AT paths 2)
              list(APPEND paths ${ref_paths})
            endif()
            foreach(p IN LISTS paths)
              if(NOT IS_ABSOLUTE "${p}")
                set(p "${PROJECT_SOURCE_DIR}/${p}")
              endif()
              if(EXISTS "${p}" AND NOT IS_DIRECTORY "${p}")
                set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${p}")
              endif()
            endforeach()
          endif()
        endif()
      endif()
    endif()
  endif()
  if(commit MATCHES "^g?([0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f])[0-9a-f]*(-dirty)?$")
    set(${out} "g${CMAKE_MATCH_1}${CMAKE_MATCH_2}" PARENT_SCOPE)
  elseif(commit STREQUAL "" OR commit STREQUAL "unknown")
    set(${out} "unknown" PARENT_SCOPE)
  else()
    message(FATAL_ERROR "T0225_COMMIT '${commit}': expected at least 7 hex digits, optionally -dirty")
  endif()
endfunction()

t0225_commit_id(T0225_COMMIT_ID)
