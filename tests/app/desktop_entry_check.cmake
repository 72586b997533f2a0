# Checks the desktop entry the install step puts in share/applications (the configured file,
# copied as it is): the validator the system ships accepts it without an error, a warning or a
# hint, and it still holds what the desktop needs to start the program for a link.
#   cmake -DVALIDATOR=<desktop-file-validate> -DENTRY=<kestrova.desktop> -DWM_CLASS=<identifier>
#         -P desktop_entry_check.cmake
if(NOT VALIDATOR)
  message(FATAL_ERROR "desktop-file-validate was not found: scripts/install-deps installs it (desktop-file-utils)")
endif()
if(NOT EXISTS "${ENTRY}")
  message(FATAL_ERROR "there is no desktop entry at ${ENTRY}")
endif()

execute_process(COMMAND "${VALIDATOR}" "${ENTRY}" RESULT_VARIABLE status OUTPUT_VARIABLE said ERROR_VARIABLE said)
if(NOT status EQUAL 0 OR NOT said STREQUAL "")
  message(FATAL_ERROR "desktop-file-validate refused the entry (status ${status}):\n${said}")
endif()

file(READ "${ENTRY}" entry)
if(entry MATCHES "@")
  message(FATAL_ERROR "a setting was left unfilled in the entry:\n${entry}")
endif()
# Whole lines: the program gets the address it is opened for, for both of its schemes.
foreach(line
    "[Desktop Entry]"
    "Type=Application"
    "Name=Kestrova"
    "Exec=kestrova %u"
    "Icon=kestrova"
    "StartupWMClass=${WM_CLASS}"
    "MimeType=x-scheme-handler/kestrova;x-scheme-handler/dravenmill;")
  string(FIND "\n${entry}" "\n${line}\n" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "the entry has no line \"${line}\":\n${entry}")
  endif()
endforeach()
