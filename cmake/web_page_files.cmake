# Writes the page's folder (cmake -P, from src/app/web/CMakeLists.txt):
#   -DMODULE=<dir>/hoserush.js (its .wasm and .data beside it) -DPAGE=<src/app/web/page> -DOUT=<dir>
# Every file but index.html is named by its content (hoserush.<16 hex>.wasm): the server keeps
# those for good and asks about the page each time (server/src/web/web_root.cpp). The page's
# script learns the module's names and sizes, index.html its script's, style's and manifest's,
# and the manifest its icons'. Files of 1 KB and more but the pictures (PNG is packed already)
# get a .gz (gzip -9) and, where Debian's brotli is installed, a .br beside them.
cmake_minimum_required(VERSION 3.25)
get_filename_component(bin ${MODULE} DIRECTORY)
get_filename_component(stem ${MODULE} NAME_WE)

file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})

# Copies FILE to OUT under its hashed name; VAR gets that name.
function(hashed_copy file var)
  file(SHA256 ${file} sum)
  string(SUBSTRING ${sum} 0 16 sum)
  get_filename_component(name ${file} NAME_WE)
  get_filename_component(ext ${file} LAST_EXT)
  set(hashed ${name}.${sum}${ext})
  file(COPY_FILE ${file} ${OUT}/${hashed})
  set(${var} ${hashed} PARENT_SCOPE)
endfunction()

hashed_copy(${bin}/${stem}.js module_js)
hashed_copy(${bin}/${stem}.wasm module_wasm)
hashed_copy(${bin}/${stem}.data module_data)

set(work ${bin}/page-files)
file(MAKE_DIRECTORY ${work})
file(READ ${PAGE}/page.js script)
string(REPLACE "@MODULE_JS@" ${module_js} script "${script}")
string(REPLACE "@MODULE_WASM@" ${module_wasm} script "${script}")
string(REPLACE "@MODULE_DATA@" ${module_data} script "${script}")
file(SIZE ${bin}/${stem}.wasm size)
string(REPLACE "@MODULE_WASM_SIZE@" ${size} script "${script}")
file(SIZE ${bin}/${stem}.data size)
string(REPLACE "@MODULE_DATA_SIZE@" ${size} script "${script}")
file(WRITE ${work}/page.js "${script}")
hashed_copy(${work}/page.js page_js)
hashed_copy(${PAGE}/page.css page_css)

# What a phone needs to put the game on its home screen: the manifest names the icons, and the
# page names the manifest and the larger icon (Safari reads that one from the page, not the
# manifest).
hashed_copy(${PAGE}/icon-192.png icon_192)
hashed_copy(${PAGE}/icon-512.png icon_512)
file(READ ${PAGE}/manifest.webmanifest manifest)
string(REPLACE "@ICON_192@" ${icon_192} manifest "${manifest}")
string(REPLACE "@ICON_512@" ${icon_512} manifest "${manifest}")
file(WRITE ${work}/manifest.webmanifest "${manifest}")
hashed_copy(${work}/manifest.webmanifest page_manifest)

file(READ ${PAGE}/index.html html)
string(REPLACE "@PAGE_JS@" ${page_js} html "${html}")
string(REPLACE "@PAGE_CSS@" ${page_css} html "${html}")
string(REPLACE "@PAGE_MANIFEST@" ${page_manifest} html "${html}")
string(REPLACE "@PAGE_ICON@" ${icon_512} html "${html}")
file(WRITE ${OUT}/index.html "${html}")

find_program(GZIP gzip REQUIRED)
find_program(BROTLI brotli)
file(GLOB files ${OUT}/*)
foreach(f ${files})
  file(SIZE ${f} size)
  if(size LESS 1024 OR f MATCHES "\\.png$")
    continue()
  endif()
  execute_process(COMMAND ${GZIP} -9 -n -k -f ${f} COMMAND_ERROR_IS_FATAL ANY)
  if(BROTLI)
    execute_process(COMMAND ${BROTLI} -q 11 -k -f ${f} COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()
