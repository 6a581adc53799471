# cmake -DPAGE=prog.1.scd -DCOMMON=common.scd -DSCDOC=scdoc -DOUT=prog.1 -P assemble.cmake
# Puts the sections that every page shares in place of the line %COMMON% and runs scdoc.
file(READ ${PAGE} page)
file(READ ${COMMON} common)
string(REPLACE "\n%COMMON%\n" "\n${common}\n" page "${page}")
file(WRITE ${OUT}.scd "${page}")
execute_process(COMMAND ${SCDOC} INPUT_FILE ${OUT}.scd OUTPUT_FILE ${OUT} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  file(REMOVE ${OUT})
  message(FATAL_ERROR "scdoc failed on ${PAGE}")
endif()
