# The layers of the station, checked on the link graph at configure time.
# Each rule names a library target and a pattern of link items it must never
# reach, directly or through another target.

set(TOVIRA_LAYER_RULES
  "tovira_store|Qt6::.*|opencv_.*|tovira_window|tovira_capture|tovira_gallery|tovira_output|tovira_keypads|tovira_platform$"
  "tovira_dicom|Qt6::.*|opencv_.*|tovira_platform$|tovira_resources|tovira_window|tovira_capture|tovira_gallery|tovira_output|tovira_keypads|tovira_app"
  "tovira_platform_text|Qt6::.*|opencv_.*|tovira_store"
  "tovira_platform|tovira_store$|tovira_resources|tovira_window|tovira_capture|tovira_gallery|tovira_output|tovira_keypads|tovira_app"
  "tovira_resources|opencv_.*|tovira_store$|tovira_window|tovira_capture|tovira_gallery|tovira_output|tovira_keypads|tovira_app"
  "tovira_keypads|tovira_window|tovira_capture|tovira_gallery|tovira_output|tovira_app"
  "tovira_window|tovira_capture|tovira_gallery|tovira_output|tovira_app"
  "tovira_capture|tovira_gallery|tovira_output|tovira_app"
  "tovira_gallery|tovira_output|tovira_app"
  "tovira_output|tovira_app"
)

function(_tovira_collect_links target out_var)
  set(seen "")
  set(queue "${target}")
  while(queue)
    list(POP_FRONT queue item)
    if(item IN_LIST seen)
      continue()
    endif()
    list(APPEND seen "${item}")
    if(TARGET "${item}")
      get_target_property(aliased "${item}" ALIASED_TARGET)
      if(aliased)
        list(APPEND queue "${aliased}")
      endif()
      foreach(prop LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
        get_target_property(links "${item}" ${prop})
        if(links)
          foreach(link IN LISTS links)
            # Generator expressions such as $<LINK_ONLY:x> still name x.
            string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
            list(APPEND queue "${link}")
          endforeach()
        endif()
      endforeach()
    endif()
  endwhile()
  list(REMOVE_ITEM seen "${target}")
  set(${out_var} "${seen}" PARENT_SCOPE)
endfunction()

function(tovira_check_layers)
  foreach(rule IN LISTS TOVIRA_LAYER_RULES)
    string(REPLACE "|" ";" parts "${rule}")
    list(POP_FRONT parts target)
    if(NOT TARGET "${target}")
      continue()
    endif()
    _tovira_collect_links("${target}" reached)
    foreach(link IN LISTS reached)
      foreach(forbidden IN LISTS parts)
        if(link MATCHES "^${forbidden}")
          message(FATAL_ERROR "Layer violation: ${target} links ${link}")
        endif()
      endforeach()
    endforeach()
  endforeach()
endfunction()
