# Run by the web package's install: puts NAME.gz (gzip -9) and NAME.br
# (brotli -q 11) beside each file the page loads, for a server to send in
# place of NAME to a browser that accepts them (platforms/web/serve.mjs does).
# gzip and brotli name the tools.
set(top "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
foreach(name index.html simple-graphics.js simple-graphics.wasm fonts/DejaVuSans.ttf)
  message(STATUS "Compressing: ${top}/${name}")
  execute_process(COMMAND ${gzip} -9 -n -k -f ${top}/${name} COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${brotli} -q 11 -k -f ${top}/${name} COMMAND_ERROR_IS_FATAL ANY)
endforeach()
