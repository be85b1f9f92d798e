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
# The window typed into: chosen by its title alone or refused, clicked into
# with -raw, read back pixel by pixel at each depth, and gone (viewer or
# display) half-way through a file.
if(TARGET kf_xinput AND KF_XVNC AND KF_VNCVIEWER AND KF_XTERM)
  add_executable(xinput_window_test chain/xinput_window_test.cpp)
  target_link_libraries(xinput_window_test PRIVATE kf_xinput gtest_main)
  target_include_directories(xinput_window_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  add_test(NAME chain.window
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/chain/window_test.sh $<TARGET_FILE:ferrycon>
                   $<TARGET_FILE:xinput_window_test>)
  set_tests_properties(chain.window PROPERTIES TIMEOUT 300 RESOURCE_LOCK vnc-chain)
endif()

# The lossy chain: an RFB proxy between viewer and server that loses chosen
# key presses, and `ferrycon type -watch` through it.
add_executable(lossy_proxy chain/lossy_proxy.cpp)
add_executable(rfb_filter_test chain/rfb_filter_test.cpp)
target_link_libraries(rfb_filter_test PRIVATE gtest_main)
target_compile_definitions(rfb_filter_test PRIVATE KF_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/data")
add_test(NAME unit.rfb_filter COMMAND rfb_filter_test)
if(KF_XVNC AND KF_VNCVIEWER AND KF_XTERM)
  foreach(case clean scattered text stall dark)
    add_test(NAME chain.watch.${case}
             COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/chain/watch_test.sh $<TARGET_FILE:ferrycon>
                     $<TARGET_FILE:lossy_proxy> ${case})
    set_tests_properties(chain.watch.${case} PROPERTIES TIMEOUT 600 RESOURCE_LOCK vnc-chain)
  endforeach()
endif()

# A browser console: ferrycon type -> Chromium showing noVNC -> websockify ->
# Xvnc -> xterm -> bash -> vim. The US text and the binary share one start
# of the chain.
find_program(KF_CHROMIUM chromium)
find_program(KF_WEBSOCKIFY websockify)
find_program(KF_XDOTOOL xdotool)
find_program(KF_SETXKBMAP setxkbmap)
if(KF_XVNC AND KF_XTERM AND KF_CHROMIUM AND KF_WEBSOCKIFY AND KF_XDOTOOL AND KF_SETXKBMAP
   AND EXISTS /usr/share/novnc/vnc.html)
  foreach(name us-and-binary browser-de raw-de)
    set(cases ${name})
    if(name STREQUAL us-and-binary)
      set(cases us binary)
    endif()
    add_test(NAME browser.${name}
             COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/chain/browser_test.sh $<TARGET_FILE:ferrycon> ${cases})
    set_tests_properties(browser.${name} PROPERTIES TIMEOUT 360 RESOURCE_LOCK vnc-chain)
  endforeach()
endif()

# A virtual machine's console: ferrycon type -> viewer -> QEMU's own VNC
# server -> a small Linux guest made of this machine's programs, its console
# on several keymaps. The guest image is made once per build folder (again
# when vm_image.sh changes). TCG emulation takes both cores, and QEMU loses
# keys when the guest falls behind, so nothing else runs meanwhile.
find_program(KF_QEMU qemu-system-x86_64)
find_program(KF_LOADKEYS loadkeys)
find_program(KF_CPIO cpio)
file(GLOB KF_GUEST_KERNELS /boot/vmlinuz-*)
# The exact cases type with -watch: QEMU drops keys in bursts whenever the
# emulation falls behind, and the loop types a damaged file again. The set
# takes three to four minutes; -DKF_VM_CHAIN=OFF leaves it out.
option(KF_VM_CHAIN "run the virtual machine console chain test" ON)
if(KF_VM_CHAIN AND KF_QEMU AND KF_LOADKEYS AND KF_CPIO AND KF_GUEST_KERNELS AND KF_XVNC
   AND KF_VNCVIEWER AND EXISTS /usr/share/keymaps/i386)
  add_test(NAME chain.vm
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/chain/vm_test.sh $<TARGET_FILE:ferrycon>
                   ${CMAKE_BINARY_DIR}/vm-image)
  set_tests_properties(chain.vm PROPERTIES TIMEOUT 600 RUN_SERIAL TRUE)
endif()
