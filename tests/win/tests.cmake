# Windows-only tests, run under Wine by the cross build.

# The network route: process layer, askpass hand-over and client search,
# with a small helper program standing in for the OpenSSH client.
add_executable(kf_net_helper ${CMAKE_CURRENT_SOURCE_DIR}/win/net_helper.cpp)
file(GLOB kf_net_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/win/net_*_test.cpp)
add_executable(win_net_test ${kf_net_srcs})
target_include_directories(win_net_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(win_net_test PRIVATE kf_transfer gmock gtest_main)
target_compile_definitions(win_net_test PRIVATE
  KF_NET_HELPER="$<TARGET_FILE:kf_net_helper>" KF_FERRYCON_EXE="$<TARGET_FILE:ferrycon>")
add_dependencies(win_net_test kf_net_helper ferrycon)
kf_add_test(net win_net_test)

# The desktop program end to end: a stand-in VNC viewer feeding the simulated
# terminal, real input through Wine, clicks through the X server of Xvfb, and
# screenshots in build/screenshots.
add_executable(fakevnc ${CMAKE_CURRENT_SOURCE_DIR}/win/fakevnc.cpp)
target_link_libraries(fakevnc PRIVATE kf_rehearse kf_base)
# The SFTP page's tests put a stand-in for the OpenSSH client programs next
# to keyferry.exe.
add_executable(fakessh ${CMAKE_CURRENT_SOURCE_DIR}/win/fakessh.cpp)
target_link_libraries(fakessh PRIVATE kf_base)

# kf_gui_test(<name> <script> <work folder> <timeout> [extra args...]): a
# script driving keyferry.exe inside Xvfb; the GUI tests share one Wine prefix.
function(kf_gui_test name script work timeout)
  add_test(NAME win.${name}
    COMMAND xvfb-run -a -s "-screen 0 1280x1024x24" ${CMAKE_CURRENT_SOURCE_DIR}/win/${script}
            $<TARGET_FILE:keyferry> $<TARGET_FILE:fakevnc> ${CMAKE_BINARY_DIR}/${work}
            ${PROJECT_SOURCE_DIR} ${ARGN})
  set_tests_properties(win.${name} PROPERTIES TIMEOUT ${timeout} RESOURCE_LOCK keyferry_gui_prefix
    ENVIRONMENT KF_VERSION=${PROJECT_VERSION})
endfunction()
kf_gui_test(keyferry_gui keyferry_gui_test.sh keyferry-gui 900 $<TARGET_FILE:ferrycon>)
kf_gui_test(keyferry_sftp_gui keyferry_sftp_gui_test.sh keyferry-sftp-gui 600
            $<TARGET_FILE:fakessh> $<TARGET_FILE:ferrycon>)
kf_gui_test(keyferry_dialogs_gui keyferry_dialogs_gui_test.sh keyferry-dialogs-gui 600)
# The clipboard hotkey: typing into a stand-in window, the questions and the
# hotkey setting.
kf_gui_test(keyferry_clipboard_gui keyferry_clipboard_gui_test.sh keyferry-clipboard-gui 600)
# Watch mode: the verdicts read from the stand-in viewer's pixels, through a
# link that loses a key and a console that freezes.
kf_gui_test(keyferry_watch_gui keyferry_watch_gui_test.sh keyferry-watch-gui 600)

# The Windows sink with a German keyboard map: an Xvnc display, since Xvfb
# ignores keymap changes.
add_test(NAME win.layout_de
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/win/wine_layout_test.sh
          $<TARGET_FILE:ferrycon> $<TARGET_FILE:fakevnc> ${CMAKE_BINARY_DIR}/layout-de
          ${PROJECT_SOURCE_DIR})
set_tests_properties(win.layout_de PROPERTIES TIMEOUT 600)

# The layer's windows need a display: the same tests once more inside Xvfb.
add_test(NAME win.ui_windows
  COMMAND xvfb-run -a -s "-screen 0 1280x1024x24" ${KF_TEST_LAUNCHER} $<TARGET_FILE:ui_test>)
set_tests_properties(win.ui_windows PROPERTIES TIMEOUT 300 RESOURCE_LOCK keyferry_gui_prefix
  ENVIRONMENT "WINEPREFIX=${CMAKE_BINARY_DIR}/keyferry-gui/wineprefix")

# The window helpers (title search, pixels) need a display too.
add_test(NAME win.wininput_windows
  COMMAND xvfb-run -a -n 60 -s "-screen 0 1280x1024x24" ${KF_TEST_LAUNCHER}
          $<TARGET_FILE:wininput_test> --gtest_filter=Windows.*)
set_tests_properties(win.wininput_windows PROPERTIES TIMEOUT 300
  RESOURCE_LOCK keyferry_gui_prefix
  ENVIRONMENT "WINEPREFIX=${CMAKE_BINARY_DIR}/keyferry-gui/wineprefix")

# ferrycon.exe sftp stopped by Ctrl+C under Wine, with the fake OpenSSH.
add_test(NAME win.ferrycon_interrupt
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/win/interrupt_test.sh
          $<TARGET_FILE:ferrycon> $<TARGET_FILE:fakessh> ${CMAKE_BINARY_DIR}/interrupt
          ${PROJECT_SOURCE_DIR})
set_tests_properties(win.ferrycon_interrupt PROPERTIES TIMEOUT 300)
