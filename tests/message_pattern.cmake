# message_pattern(OUT TEXT): a regular expression that finds the plain TEXT in a tool's output
# however the tool wrapped it. CMake wraps its messages at blanks to fit 80 columns, so where a
# text breaks depends on what precedes it on the line, such as the length of a path: every
# blank in TEXT matches any run of blanks and line ends.
function(message_pattern out text)
  string(REGEX REPLACE "([][.*+?^$()|\\\\])" "\\\\\\1" pattern "${text}")
  string(REGEX REPLACE " +" "[ \t\r\n]+" pattern "${pattern}")
  set(${out} "${pattern}" PARENT_SCOPE)
endfunction()
