# fotoshuttle_defaults(<target>): what every target of ours shares: warnings on, C++20, and
# the checkout's root as include root, so includes name their layer ("convert/ErrorLog.h").
function(fotoshuttle_defaults target)
    target_compile_options(${target} PRIVATE -Wall -Wextra)
    target_compile_features(${target} PUBLIC cxx_std_20)
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()

# fotoshuttle_install_desktop_files(<part> [install() options]): installs the files whose
# contents name the install location, written at install time from the templates in
# res/desktop so they follow `cmake --install --prefix`. <part> is "program" (the example INI,
# the log, in/ and out/ when absent, the menu entry and a copy of the autostart entry) or
# "autostart" (the entry in the user's autostart folder).
function(fotoshuttle_install_desktop_files part)
    install(CODE "set(FOTOSHUTTLE_APP_SUBDIR \"${FOTOSHUTTLE_INSTALL_APPDIR}\")
set(FOTOSHUTTLE_TEMPLATES \"${PROJECT_SOURCE_DIR}/res/desktop\")
set(FOTOSHUTTLE_SCRIPTS \"${PROJECT_SOURCE_DIR}/scripts\")
set(FOTOSHUTTLE_PART ${part})
include(\"${PROJECT_SOURCE_DIR}/res/desktop/InstallDesktopFiles.cmake\")" ${ARGN})
endfunction()
