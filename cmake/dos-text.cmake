# Writes the text file OUT from IN with CR LF line ends, for the Windows
# package. With GROFF set, IN is a manual page, rendered as plain text
# (no bold, underline or colour sequences) with its Windows forms: the
# register vekwin tells the page to show the commands as vek.exe at a
# Command Prompt.
#   cmake -DIN=... -DOUT=... [-DGROFF=/usr/bin/groff] -P dos-text.cmake
if(GROFF)
  execute_process(COMMAND "${GROFF}" -man -Tascii -rvekwin=1 -P-c -P-b -P-u -P-o "${IN}"
    OUTPUT_VARIABLE text RESULT_VARIABLE status ERROR_VARIABLE errors)
  if(NOT status EQUAL 0 OR errors)
    message(FATAL_ERROR "groff could not render ${IN}: ${errors}")
  endif()
else()
  file(READ "${IN}" text)
endif()
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${OUT}" "${text}")
