# ruvado_check_no_gtk(<target>...): fails the configuration when GTK (or the
# toolkit library built on it) is anywhere in what linking a target pulls in,
# the closure of INTERFACE_LINK_LIBRARIES. The measurement engines observe
# the application through names and interfaces only, so a program can use
# them without a display toolkit; this keeps a new dependency from undoing
# that unnoticed.
set(RUVADO_GTK_LINK_PATTERN "^(PkgConfig::GTK3|PkgConfig::WEBKIT|platform_uikit)$|libgtk-3|libgdk-3|libwebkit2gtk")

function(_ruvado_link_closure target out)
  set(seen "${${out}}")
  get_target_property(libs "${target}" INTERFACE_LINK_LIBRARIES)
  if(NOT libs)
    return()
  endif()
  foreach(lib IN LISTS libs)
    # Private dependencies of a static library appear as $<LINK_ONLY:...>;
    # "::@(...)" marks where a dependency was added from.
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" lib "${lib}")
    if(lib MATCHES "^::@" OR lib STREQUAL "")
      continue()
    endif()
    if(lib IN_LIST seen)
      continue()
    endif()
    list(APPEND seen "${lib}")
    if(TARGET "${lib}")
      set(closure "${seen}")
      _ruvado_link_closure("${lib}" closure)
      set(seen "${closure}")
    endif()
  endforeach()
  set(${out} "${seen}" PARENT_SCOPE)
endfunction()

function(ruvado_check_no_gtk)
  foreach(target IN LISTS ARGN)
    if(NOT TARGET "${target}")
      continue()
    endif()
    set(closure)
    _ruvado_link_closure("${target}" closure)
    set(found)
    foreach(lib IN LISTS closure)
      if(lib MATCHES "${RUVADO_GTK_LINK_PATTERN}")
        list(APPEND found "${lib}")
      endif()
    endforeach()
    if(found)
      list(JOIN found ", " found)
      message(FATAL_ERROR "${target} must link without GTK, but its link interface holds: ${found}")
    endif()
  endforeach()
endfunction()
