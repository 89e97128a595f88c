# The main window, the progress window and the start-up, and the program itself.
add_library(brandwick_window STATIC
    ${CMAKE_CURRENT_LIST_DIR}/application.cpp
    ${CMAKE_CURRENT_LIST_DIR}/font_warmup_fontconfig.cpp
    ${CMAKE_CURRENT_LIST_DIR}/main_window.cpp
    ${CMAKE_CURRENT_LIST_DIR}/progress_window.cpp
    ${CMAKE_CURRENT_LIST_DIR}/session_port_bridge.cpp
    ${CMAKE_CURRENT_LIST_DIR}/startup.cpp
    ${CMAKE_CURRENT_LIST_DIR}/termination_signals.cpp
    ${CMAKE_CURRENT_LIST_DIR}/widget_style.cpp
    ${CMAKE_CURRENT_LIST_DIR}/window_bounds.cpp
    ${CMAKE_CURRENT_LIST_DIR}/window_layout.cpp
    ${CMAKE_CURRENT_LIST_DIR}/work_page_presenter.cpp
    ${CMAKE_CURRENT_LIST_DIR}/write_recorder.cpp)
brandwick_export_headers(brandwick_window EXCEPT qt_scheduler.h wake_timer.h)
target_link_libraries(brandwick_window PUBLIC
    brandwick_qt_scheduler brandwick_runtime brandwick_exchange brandwick_ports brandwick_settings brandwick_device_monitor brandwick_serial
    brandwick_serial_qt brandwick_link brandwick_image brandwick_files brandwick_settings brandwick_version
    brandwick_history Qt6::Widgets)
# The font configuration that Qt's font database reads, loaded early (see font_warmup.h).
pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
target_link_libraries(brandwick_window PRIVATE PkgConfig::FONTCONFIG)

add_executable(brandwick ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(brandwick PRIVATE brandwick_window)
install(TARGETS brandwick RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
