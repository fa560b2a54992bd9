# Fails when TS_FILE (a copy of SOURCE_TS that lupdate has brought up to
# date with the sources) holds a text without its translation.
file(READ ${TS_FILE} ts)
set(problems)
string(REGEX MATCHALL "<source>[^<]*</source>[ \n\r\t]*<translation type=\"unfinished\"[^<]*</translation>" unfinished "${ts}")
string(REGEX MATCHALL "<source>[^<]*</source>[ \n\r\t]*<translation>[ \n\r\t]*</translation>" empty "${ts}")
foreach(entry IN LISTS unfinished empty)
    string(REGEX REPLACE "^<source>([^<]*)</source>.*" "\\1" text "${entry}")
    list(APPEND problems "${text}")
endforeach()
if(problems)
    list(JOIN problems "\n  " listed)
    message(FATAL_ERROR "${SOURCE_TS}: no translation for:\n  ${listed}\n"
        "Build the target kelvane_language_lupdate and translate what it adds.")
endif()
