# The floors of the house, checked on the link graph at configure time.
#
# Each room (a folder, one library) stands on a floor. A room may link only
# rooms on the floors below its own: never one beside it on its own floor,
# never one above. The linker's graph is walked from each room, so an arrow
# up through another room is refused too.
set(TOVIRA_FLOORS
  "platform_text"                               # Shift-JIS text, no Qt
  "store|platform|resources"                    # files and index; Linux; images
  "dicom|keypads|window"                        # DICOM; the keypads; the main window
  "capture"                                     # the camera run, stills and movies on disk
  "playback"                                    # playing, the seek bar, cuts
  "examination|gallery"                         # the examination commands; the strip and views
  "footswitch|transfers|printing|hospital|help" # the features at the top
  "app"                                         # start, end, wiring
)

# Besides the floors: rooms that must stay free of the user interface or the
# camera libraries.
set(TOVIRA_LAYER_RULES
  "tovira_platform_text|Qt6::.*|opencv_.*"
  "tovira_store|Qt6::.*|opencv_.*"
  "tovira_dicom|Qt6::.*|opencv_.*"
  "tovira_resources|opencv_.*"
)

# One rule per room from the floors: the room and every room on its floor or
# above are forbidden to it.
function(_tovira_floor_rules out_var)
  set(rules "")
  list(LENGTH TOVIRA_FLOORS floor_count)
  math(EXPR last "${floor_count} - 1")
  foreach(floor RANGE ${last})
    list(GET TOVIRA_FLOORS ${floor} rooms)
    string(REPLACE "|" ";" rooms "${rooms}")
    set(forbidden "")
    foreach(upper RANGE ${floor} ${last})
      list(GET TOVIRA_FLOORS ${upper} upper_rooms)
      string(REPLACE "|" ";" upper_rooms "${upper_rooms}")
      foreach(room IN LISTS upper_rooms)
        list(APPEND forbidden "tovira_${room}$")
      endforeach()
    endforeach()
    foreach(room IN LISTS rooms)
      list(JOIN forbidden "|" joined)
      list(APPEND rules "tovira_${room}|${joined}")
    endforeach()
  endforeach()
  set(${out_var} "${rules}" PARENT_SCOPE)
endfunction()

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
  # Every room stands on a floor.
  get_property(rooms GLOBAL PROPERTY TOVIRA_ROOMS)
  string(REPLACE "|" ";" placed "${TOVIRA_FLOORS}")
  foreach(room IN LISTS rooms)
    string(REGEX REPLACE "^tovira_" "" bare "${room}")
    if(NOT bare IN_LIST placed)
      message(FATAL_ERROR "The room ${room} stands on no floor: give it one in cmake/Layers.cmake")
    endif()
  endforeach()
  _tovira_floor_rules(floor_rules)
  foreach(rule IN LISTS TOVIRA_LAYER_RULES floor_rules)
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
