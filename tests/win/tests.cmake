# Windows-only tests, run under Wine by the cross build.

# The network route: process layer, askpass hand-over and client search,
# with a small helper program standing in for the OpenSSH client.
if(TARGET kf_transfer AND TARGET ferrycon)
  add_executable(kf_net_helper ${CMAKE_CURRENT_SOURCE_DIR}/win/net_helper.cpp)
  file(GLOB kf_net_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/win/net_*_test.cpp)
  add_executable(win_net_test ${kf_net_srcs})
  target_include_directories(win_net_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(win_net_test PRIVATE kf_transfer gmock gtest_main)
  target_compile_definitions(win_net_test PRIVATE
    KF_NET_HELPER="$<TARGET_FILE:kf_net_helper>" KF_FERRYCON_EXE="$<TARGET_FILE:ferrycon>")
  add_dependencies(win_net_test kf_net_helper ferrycon)
  kf_add_test(net win_net_test)
endif()

# The desktop program end to end: a stand-in VNC viewer feeding the simulated
# terminal, real input through Wine, clicks through the X server of Xvfb, and
# screenshots in build/screenshots.
if(TARGET keyferry AND TARGET kf_rehearse)
  add_executable(fakevnc ${CMAKE_CURRENT_SOURCE_DIR}/win/fakevnc.cpp)
  target_link_libraries(fakevnc PRIVATE kf_rehearse kf_base)
  add_test(NAME win.keyferry_gui
    COMMAND xvfb-run -a -s "-screen 0 1280x1024x24"
            ${CMAKE_CURRENT_SOURCE_DIR}/win/keyferry_gui_test.sh
            $<TARGET_FILE:keyferry> $<TARGET_FILE:fakevnc> ${CMAKE_BINARY_DIR}/keyferry-gui
            ${PROJECT_SOURCE_DIR} $<TARGET_FILE:ferrycon>)
  set_tests_properties(win.keyferry_gui PROPERTIES TIMEOUT 900 RESOURCE_LOCK keyferry_gui_prefix)

  # The SFTP page and its settings dialog, with a stand-in for the OpenSSH
  # client programs next to keyferry.exe; and the advanced-settings dialog
  # and the help windows.
  if(TARGET ferrycon)
    add_executable(fakessh ${CMAKE_CURRENT_SOURCE_DIR}/win/fakessh.cpp)
    target_link_libraries(fakessh PRIVATE kf_base)
    add_test(NAME win.keyferry_sftp_gui
      COMMAND xvfb-run -a -s "-screen 0 1280x1024x24"
              ${CMAKE_CURRENT_SOURCE_DIR}/win/keyferry_sftp_gui_test.sh
              $<TARGET_FILE:keyferry> $<TARGET_FILE:fakevnc> ${CMAKE_BINARY_DIR}/keyferry-sftp-gui
              ${PROJECT_SOURCE_DIR} $<TARGET_FILE:fakessh> $<TARGET_FILE:ferrycon>)
    set_tests_properties(win.keyferry_sftp_gui PROPERTIES TIMEOUT 600
      RESOURCE_LOCK keyferry_gui_prefix)
  endif()
  # The Windows sink with a German keyboard map: an Xvnc display, since
  # Xvfb ignores keymap changes.
  if(TARGET ferrycon)
    add_test(NAME win.layout_de
      COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/win/wine_layout_test.sh
              $<TARGET_FILE:ferrycon> $<TARGET_FILE:fakevnc> ${CMAKE_BINARY_DIR}/layout-de
              ${PROJECT_SOURCE_DIR})
    set_tests_properties(win.layout_de PROPERTIES TIMEOUT 600)
  endif()
  add_test(NAME win.keyferry_dialogs_gui
    COMMAND xvfb-run -a -s "-screen 0 1280x1024x24"
            ${CMAKE_CURRENT_SOURCE_DIR}/win/keyferry_dialogs_gui_test.sh
            $<TARGET_FILE:keyferry> $<TARGET_FILE:fakevnc> ${CMAKE_BINARY_DIR}/keyferry-dialogs-gui
            ${PROJECT_SOURCE_DIR})
  set_tests_properties(win.keyferry_dialogs_gui PROPERTIES TIMEOUT 600
    RESOURCE_LOCK keyferry_gui_prefix)
  # The clipboard hotkey: typing into a stand-in window, the questions and
  # the hotkey setting.
  add_test(NAME win.keyferry_clipboard_gui
    COMMAND xvfb-run -a -s "-screen 0 1280x1024x24"
            ${CMAKE_CURRENT_SOURCE_DIR}/win/keyferry_clipboard_gui_test.sh
            $<TARGET_FILE:keyferry> $<TARGET_FILE:fakevnc> ${CMAKE_BINARY_DIR}/keyferry-clipboard-gui
            ${PROJECT_SOURCE_DIR})
  set_tests_properties(win.keyferry_clipboard_gui PROPERTIES TIMEOUT 600
    RESOURCE_LOCK keyferry_gui_prefix)
endif()

# The layer's windows need a display: the same tests once more inside Xvfb.
if(TARGET ui_test)
  add_test(NAME win.ui_windows
    COMMAND xvfb-run -a -s "-screen 0 1280x1024x24" ${KF_TEST_LAUNCHER} $<TARGET_FILE:ui_test>)
  set_tests_properties(win.ui_windows PROPERTIES TIMEOUT 300 RESOURCE_LOCK keyferry_gui_prefix
    ENVIRONMENT "WINEPREFIX=${CMAKE_BINARY_DIR}/keyferry-gui/wineprefix")
endif()
