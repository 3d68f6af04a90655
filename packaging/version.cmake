# The program's version, from the newest entry of debian/changelog: the one
# place it is written.  The Debian package, the Windows installer, the
# AppStream release and the release notes (scripts/release) all take it from
# there.  Sets:
#   QUORVEL_VERSION         the upstream version (1.21 of 1.21-2), for project()
#   QUORVEL_DEBIAN_VERSION  the newest entry's full version (1.21-2)
#   QUORVEL_RELEASE_DATE    the date of the oldest entry of QUORVEL_VERSION,
#                           YYYY-MM-DD: when that version was first released
set(quorvel_changelog ${CMAKE_CURRENT_LIST_DIR}/../debian/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${quorvel_changelog})
file(STRINGS ${quorvel_changelog} quorvel_changelog_lines)

set(QUORVEL_DEBIAN_VERSION "")
set(quorvel_entry_upstream "")
set(QUORVEL_RELEASE_DATE "")
set(quorvel_months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
foreach(line IN LISTS quorvel_changelog_lines)
  if(line MATCHES "^quorvel \\(([^)]+)\\)")
    set(quorvel_entry_version "${CMAKE_MATCH_1}")
    # Upstream version: without an epoch and without the Debian revision.
    string(REGEX REPLACE "^[0-9]+:" "" quorvel_entry_upstream "${quorvel_entry_version}")
    string(REGEX REPLACE "-[^-]*$" "" quorvel_entry_upstream "${quorvel_entry_upstream}")
    if(QUORVEL_DEBIAN_VERSION STREQUAL "")
      set(QUORVEL_DEBIAN_VERSION "${quorvel_entry_version}")
      set(QUORVEL_VERSION "${quorvel_entry_upstream}")
    endif()
  elseif(line MATCHES "^ -- .*  [A-Z][a-z][a-z], ([0-9]+) ([A-Z][a-z][a-z]) ([0-9]+) "
         AND quorvel_entry_upstream STREQUAL QUORVEL_VERSION)
    list(FIND quorvel_months "${CMAKE_MATCH_2}" quorvel_month)
    math(EXPR quorvel_month "${quorvel_month} + 1")
    string(LENGTH "${CMAKE_MATCH_1}" quorvel_day_length)
    set(quorvel_day "${CMAKE_MATCH_1}")
    if(quorvel_day_length EQUAL 1)
      set(quorvel_day "0${quorvel_day}")
    endif()
    if(quorvel_month LESS 10)
      set(quorvel_month "0${quorvel_month}")
    endif()
    set(QUORVEL_RELEASE_DATE "${CMAKE_MATCH_3}-${quorvel_month}-${quorvel_day}")
  endif()
endforeach()
if(NOT QUORVEL_VERSION MATCHES "^[0-9]+(\\.[0-9]+)*$" OR QUORVEL_RELEASE_DATE STREQUAL "")
  message(FATAL_ERROR "debian/changelog: no version and date in its newest entry")
endif()
