# The real VNC chain: ferrycon type -> viewer -> Xvnc -> xterm -> bash -> vim,
# once per keyboard layout arrangement. The cases share no displays, but each
# starts several programs, so they run one after another.
find_program(KF_XVNC Xvnc)
find_program(KF_VNCVIEWER xtigervncviewer)
find_program(KF_XTERM xterm)
if(KF_XVNC AND KF_VNCVIEWER AND KF_XTERM)
  foreach(case us viewer-de raw-de shell-us shell-viewer-de shell-raw-de)
    add_test(NAME chain.${case}
             COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/chain/chain_test.sh $<TARGET_FILE:ferrycon> ${case})
    set_tests_properties(chain.${case} PROPERTIES TIMEOUT 300 RESOURCE_LOCK vnc-chain)
  endforeach()
endif()
if(KF_XVNC AND KF_XTERM)
  add_test(NAME chain.stop
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/chain/stop_test.sh $<TARGET_FILE:ferrycon>)
  set_tests_properties(chain.stop PROPERTIES TIMEOUT 120)
endif()
